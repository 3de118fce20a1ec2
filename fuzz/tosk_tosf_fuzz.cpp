// The TOSF decoders over arbitrary bytes: they never read out of bounds; a
// request or reply they accept encodes back to exactly the bytes it used and
// decodes again to the same value; "need more" stays "need more" for every
// shorter prefix; the lossy UTF-8 reading always gives valid UTF-8 and keeps
// valid text as it is.
//
// The first byte picks the decoder; for requests it may also put the magic
// in front, so that generated inputs reach past the magic check.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const FileByteView rest(data + 1, size - 1);
  switch (data[0] % 4) {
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
    default:
      lossy(rest);
      (void)classify_file_reply(rest, 1);
      break;
  }
  return 0;
}
