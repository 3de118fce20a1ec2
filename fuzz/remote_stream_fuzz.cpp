// The launcher stream's readers over arbitrary bytes: the 77-byte handshake,
// then packet headers and payloads until the bytes run out. Every text is
// valid UTF-8, flags and time stamp come from their own bits, and no payload
// above the cap is ever taken for one to allocate.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "remote/wire.hpp"
#include "runtime/utf8.hpp"

namespace {

using qvl::remote::ByteView;

void check_utf8(const std::string& text) {
  ByteView rest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  while (!rest.empty()) {
    const auto c = qvl::runtime::decode_utf8(rest);
    if (!c.valid) std::abort();
    rest = rest.subspan(c.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView in(data, size);
  if (in.size() < 77) return 0;
  const auto name = qvl::remote::device_name_text(in.subspan(1, 64));
  check_utf8(name);
  if (!name.empty() && name.back() == '\0') std::abort();
  const auto codec = qvl::remote::codec_text(in.subspan(65, 4));
  if (codec.empty()) std::abort();
  in = in.subspan(77);
  while (in.size() >= qvl::remote::FRAME_HEADER_SIZE) {
    const auto h = qvl::remote::decode_packet_header(in.first(qvl::remote::FRAME_HEADER_SIZE));
    if (h.pts >> 62) std::abort();
    const bool config_bit = (in[0] & 0x80) != 0, key_bit = (in[0] & 0x40) != 0;
    if (h.is_config != config_bit || h.keyframe != key_bit) std::abort();
    in = in.subspan(qvl::remote::FRAME_HEADER_SIZE);
    if (auto error = qvl::remote::packet_size_error(h.size)) {
      check_utf8(*error);
      break;  // the reader ends here, nothing allocated
    }
    if (h.size > qvl::remote::MAX_FRAME_SIZE) std::abort();
    if (h.size > in.size()) break;
    in = in.subspan(h.size);
  }
  return 0;
}
