// The updater service's reply over arbitrary bytes: header, message of the
// announced length, and the command's answer: always valid UTF-8, and an
// error reply never answers an empty text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "remote/wire.hpp"
#include "runtime/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::remote::ByteView in(data, size);
  if (in.size() < qvl::remote::UPDATER_REPLY_HEADER_SIZE) return 0;
  const auto head = qvl::remote::decode_updater_reply_header(in.first(3));
  in = in.subspan(3);
  if (head.message_length > in.size()) return 0;  // the read would fail: early end
  const auto outcome = qvl::remote::updater_outcome(head.status, in.first(head.message_length));
  if (outcome.ok() != (head.status == 0)) std::abort();
  if (!outcome.ok() && outcome.error().empty()) std::abort();
  const std::string& said = outcome.ok() ? outcome.value() : outcome.error();
  qvl::remote::ByteView text(reinterpret_cast<const std::uint8_t*>(said.data()), said.size());
  while (!text.empty()) {
    const auto c = qvl::runtime::decode_utf8(text);
    if (!c.valid) std::abort();
    text = text.subspan(c.length);
  }
  return 0;
}
