// The TOSF decoders over arbitrary bytes: they never read out of bounds; a
// request or reply they accept encodes back to exactly the bytes it used and
// decodes again to the same value; "need more" stays "need more" for every
// shorter prefix; the lossy UTF-8 reading always gives valid UTF-8 and keeps
// valid text as it is; a datagram push's reply is taken for its own
// acknowledgement or result only when its bytes are one.
//
// The first byte picks the decoder; for requests and datagram replies it may
// also put the magic in front, so that generated inputs reach past the magic
// check.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "runtime/utf8.hpp"
#include "tosk/message.hpp"
#include "tosk/tosf.hpp"

namespace {

using namespace qvl::tosk;

template <class T, class Encode>
void check_symmetric(FileByteView bytes, const DecodeResult<T>& result, Encode encode) {
  const auto* decoded = std::get_if<Decoded<T>>(&result);
  if (!decoded) return;
  if (decoded->used == 0 || decoded->used > bytes.size()) std::abort();
  const FileBytes again = encode(decoded->value);
  if (again.size() != decoded->used || !std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
}

void request(FileByteView bytes) {
  const auto result = decode_tosf_request(bytes);
  check_symmetric<TosfRequest>(bytes, result, [](const TosfRequest& r) {
    auto encoded = encode_tosf_request(r);
    if (!encoded) std::abort();  // a decoded request always has a size for a push
    return *encoded;
  });
  if (const auto* decoded = std::get_if<Decoded<TosfRequest>>(&result)) {
    const auto again = decode_tosf_request(bytes.first(decoded->used));
    const auto* same = std::get_if<Decoded<TosfRequest>>(&again);
    if (!same || same->value != decoded->value) std::abort();
  }
  // A prefix of bytes that need more needs more too (or is already wrong).
  if (std::holds_alternative<NeedMore>(result) && !bytes.empty()) {
    if (std::holds_alternative<Decoded<TosfRequest>>(decode_tosf_request(bytes.first(bytes.size() - 1)))) std::abort();
  }
}

void reply(FileByteView bytes) {
  const auto result = decode_tosf_reply(bytes);
  check_symmetric<TosfReply>(bytes, result, [](const TosfReply& r) { return encode_tosf_reply(r); });
  if (std::holds_alternative<DecodeError>(result)) std::abort();  // a reply has no wrong bytes, only short ones
}

void lossy(FileByteView bytes) {
  const std::string text = qvl::runtime::lossy_utf8(bytes);
  const FileByteView out(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!qvl::runtime::is_valid_utf8(out)) std::abort();
  if (qvl::runtime::is_valid_utf8(bytes) && !std::equal(out.begin(), out.end(), bytes.begin(), bytes.end())) std::abort();
}

std::uint64_t be(FileByteView b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// What a received datagram means to push 1, against its bytes: FileAck
// (0x22) is id, u64 offset; FileResult (0x23) is id, status, u16 length and
// the message.
void datagram(FileByteView d) {
  const auto kind = classify_file_reply(d, 1);
  const bool ours = d.size() >= 9 && std::equal(d.begin(), d.begin() + 4, TOSK_MAGIC) && be(d, 5, 4) == 1;
  if (const auto* acked = std::get_if<FileAcked>(&kind)) {
    if (!ours || d[4] != 0x22 || d.size() < 17 || acked->acked != be(d, 9, 8)) std::abort();
  } else if (const auto* finished = std::get_if<FileFinished>(&kind)) {
    if (!ours || d[4] != 0x23 || d.size() < 12 || finished->status != d[9]) std::abort();
    const std::size_t length = be(d, 10, 2);
    if (d.size() < 12 + length || finished->message != std::string(d.begin() + 12, d.begin() + 12 + static_cast<std::ptrdiff_t>(length)))
      std::abort();
  } else if (ours && d[4] == 0x22 && d.size() >= 17) {
    std::abort();  // a whole acknowledgement of push 1 taken for something else
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const FileByteView rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      request(rest);
      break;
    case 1: {
      FileBytes framed(std::begin(TOSF_MAGIC), std::end(TOSF_MAGIC));
      framed.insert(framed.end(), rest.begin(), rest.end());
      request(framed);
      break;
    }
    case 2:
      reply(rest);
      break;
    case 3:
      lossy(rest);
      datagram(rest);
      break;
    default: {
      FileBytes framed(std::begin(TOSK_MAGIC), std::end(TOSK_MAGIC));
      framed.insert(framed.end(), rest.begin(), rest.end());
      datagram(framed);
      break;
    }
  }
  return 0;
}
