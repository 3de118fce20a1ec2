// The updater service's reply over arbitrary bytes: header, message of the
// announced length, and the command's answer: the status byte and the
// big-endian length as sent; the answer always valid UTF-8, a valid message
// as sent, and an error reply with an empty message named by its status.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "remote/wire.hpp"
#include "runtime/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::remote::ByteView in(data, size);
  if (in.size() < qvl::remote::UPDATER_REPLY_HEADER_SIZE) return 0;
  const auto head = qvl::remote::decode_updater_reply_header(in.first(3));
  if (head.status != data[0] || head.message_length != ((data[1] << 8) | data[2])) std::abort();
  in = in.subspan(3);
  if (head.message_length > in.size()) return 0;  // the read would fail: early end
  const auto message = in.first(head.message_length);
  const auto outcome = qvl::remote::updater_outcome(head.status, message);
  if (outcome.ok() != (head.status == 0)) std::abort();
  if (!outcome.ok() && outcome.error().empty()) std::abort();
  const std::string& said = outcome.ok() ? outcome.value() : outcome.error();
  if (!qvl::runtime::is_valid_utf8(said)) std::abort();
  if (message.empty() && !outcome.ok()) {
    if (said != "Updater hata (status=" + std::to_string(head.status) + ")") std::abort();
  } else if (qvl::runtime::is_valid_utf8(message) && said != std::string(message.begin(), message.end())) {
    std::abort();
  }
  return 0;
}
