#pragma once
// One command call from the page, as a dispatcher sees it, and the handle
// through which it is answered.

#include <nlohmann/json.hpp>

#include "toolkit/args.hpp"
#include "toolkit/payload.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::shell {

namespace detail {
class AnswerSink;
}

// A progress channel of one command: the page passed {"__channel": n} as an
// argument value. Messages reach the page's callback in the order sent, and
// before the command's answer when sent before it. Copyable; any thread.
class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<detail::AnswerSink> sink, std::int64_t id) : sink_(std::move(sink)), id_(id) {}

  // `message_json` is JSON text written by our own writers. Returns false
  // when the page that owns the channel is gone or the text is not JSON.
  bool send(std::string message_json) const;
  bool send(const nlohmann::json& message) const { return send(message.dump()); }
  std::int64_t id() const { return id_; }
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  std::shared_ptr<detail::AnswerSink> sink_;
  std::int64_t id_ = 0;
};

// Answers one call exactly once. Movable, usable from any thread. A
// Responder dropped without an answer answers the call with an error, so the
// page's promise never hangs.
class Responder {
 public:
  Responder() = default;
  Responder(std::shared_ptr<detail::AnswerSink> sink, std::int64_t id, std::string cmd);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Success with JSON text written by our own writers. Text that is not JSON
  // is answered as an error instead (a broken literal would break the page).
  void ok_raw(std::string json_text);
  // The same with byte arrays aside (toolkit/payload.hpp): they reach the
  // page as bytes.
  void ok_payload(toolkit::Payload payload);
  void ok(const nlohmann::json& value);
  void ok_null();
  // Failure: the page's promise rejects with this text.
  void err(std::string text);

  // True until one of the four above has been called.
  bool pending() const { return static_cast<bool>(sink_); }

  // The channel passed as `value` ({"__channel": n}), or nothing when the
  // value is not a channel reference.
  std::optional<Channel> channel(const nlohmann::json& value) const;

 private:
  std::shared_ptr<detail::AnswerSink> sink_;
  std::int64_t id_ = 0;
  std::string cmd_;
};

// `cmd` is the bare command name: for "plugin:tosk|push_file" it is
// "push_file", for "shell:dialog|open" it is "open", for an application
// command the whole name. `args` is the JSON object the page sent ({} when it
// sent none). `raw` is a byte payload in place of JSON arguments; the page
// bridge never sends one, so it is empty for every call from the window.
struct InvokeRequest {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::vector<std::uint8_t>> raw;
  Responder reply;

  // The progress channel under args[key], if the page passed one there.
  std::optional<Channel> channel(std::string_view key) const;
};

// The shell's own texts.
std::string command_not_found_text(std::string_view cmd);                          // "Command {} not found"
std::string permission_denied_text(std::string_view cmd, std::string_view window);  // refused by the grants
// State lookup failed: the toolkit's text, which the command calls use too.
using toolkit::missing_state_text;

}  // namespace qvl::shell
