#pragma once
// Where a Responder and a Channel send to: one page generation of one window.
// Once the page is gone (reload, close) the sink is closed and late answers
// are dropped instead of landing in the next document.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/json_write.hpp"
#include "toolkit/payload.hpp"

namespace qvl::shell::detail {

class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // `payload.text` is already known to be valid JSON.
  virtual void send_answer(std::int64_t id, bool ok, toolkit::Payload payload) = 0;
  virtual void send_channel(std::int64_t channel, std::string json_text) = 0;
};

// True when `text` is one complete JSON value (UTF-8 checked).
bool is_json_text(std::string_view text);
using toolkit::json_string;

}  // namespace qvl::shell::detail
