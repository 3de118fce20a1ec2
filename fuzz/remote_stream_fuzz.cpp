// The launcher stream's readers over arbitrary bytes: the 77-byte handshake,
// then packet headers and payloads until the bytes run out. Every text is
// valid UTF-8 (a valid name comes back as sent, less its trailing NULs), the
// codec is named or shows its four bytes, a header written back from its
// fields is the 12 bytes it was read from, and no payload above the cap is
// ever taken for one to allocate.

#include <cstdint>
#include <cstdio>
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

void check_name(ByteView field) {
  const auto name = qvl::remote::device_name_text(field);
  check_utf8(name);
  if (!name.empty() && name.back() == '\0') std::abort();
  if (qvl::runtime::is_valid_utf8(field)) {
    std::size_t n = field.size();
    while (n > 0 && field[n - 1] == 0) --n;
    if (name != std::string(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(n))) std::abort();
  }
}

void check_codec(ByteView id) {
  const std::string text = qvl::remote::codec_text(id);
  const std::string raw(id.begin(), id.end());
  if (raw == "h264" || raw == "h265") {
    if (text != raw) std::abort();
  } else if (raw == std::string("av1\0", 4)) {
    if (text != "av1") std::abort();
  } else {
    char want[32];
    std::snprintf(want, sizeof want, "unknown(0x%02x%02x%02x%02x)", id[0], id[1], id[2], id[3]);
    if (text != want) std::abort();
  }
}

// The header from its fields: flags in the top two bits over the time stamp,
// then the size, all big-endian.
void check_header(ByteView in, const qvl::remote::PacketHeader& h) {
  const std::uint64_t word = (std::uint64_t{h.is_config} << 63) | (std::uint64_t{h.keyframe} << 62) | h.pts;
  if (h.pts >> 62) std::abort();
  for (int i = 0; i < 8; ++i)
    if (in[static_cast<std::size_t>(i)] != static_cast<std::uint8_t>(word >> (56 - 8 * i))) std::abort();
  for (int i = 0; i < 4; ++i)
    if (in[8 + static_cast<std::size_t>(i)] != static_cast<std::uint8_t>(h.size >> (24 - 8 * i))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView in(data, size);
  if (in.size() < 77) return 0;
  check_name(in.subspan(1, 64));
  check_codec(in.subspan(65, 4));
  for (std::size_t at : {69u, 73u})
    if (qvl::remote::read_u32(in.subspan(at, 4)) !=
        ((std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) | (std::uint32_t{in[at + 2]} << 8) | in[at + 3]))
      std::abort();
  in = in.subspan(77);
  while (in.size() >= qvl::remote::FRAME_HEADER_SIZE) {
    const auto h = qvl::remote::decode_packet_header(in.first(qvl::remote::FRAME_HEADER_SIZE));
    check_header(in, h);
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
