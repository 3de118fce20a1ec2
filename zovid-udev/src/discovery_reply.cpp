/*
 * Reads and writes the fixed 60-byte discovery reply. Parser and encoder share one set of offsets,
 * so a layout change reaches both.
 */
#include "zovid/discovery_reply.hpp"

#include <algorithm>

#include "zovid/codec.hpp"
#include "zovid/ipv4.hpp"
#include "runtime/utf8.hpp"
#include "zovid/utf.hpp"

namespace qvl::zovid {
namespace {

// The fields adjoin: 6 + 32 = 38, 38 + 16 = 54, 54 + 4 = 58, and the two tail bytes end at 60.
constexpr std::size_t NAME_OFFSET = 6, NAME_SIZE = 32;
constexpr std::size_t SERIAL_OFFSET = 38, SERIAL_SIZE = 16;
constexpr std::size_t LAN_OFFSET = 54;
constexpr std::size_t TAIL_OFFSET = 58;

// Removes the zero padding of a fixed-width field; a NUL before other text stays.
void trim_trailing_nuls(std::string& s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
}

}  // namespace

std::optional<DiscoveryReply> parse_discovery_reply(std::span<const std::uint8_t> d,
                                                    std::string_view source_ip) {
  // Checked first, because every fixed index below relies on this size.
  if (d.size() != DISCOVERY_REPLY_SIZE) return std::nullopt;
  if (d[0] != FRAME_HEAD[0] || d[1] != FRAME_HEAD[1] || d[TAIL_OFFSET] != FRAME_TAIL[0] ||
      d[TAIL_OFFSET + 1] != FRAME_TAIL[1]) {
    return std::nullopt;
  }
  DiscoveryReply r;
  r.source_ip = std::string(source_ip);
  r.name = utf16_to_utf8(utf16be_units(d.subspan(NAME_OFFSET, NAME_SIZE)));
  trim_trailing_nuls(r.name);
  r.serial_number = runtime::lossy_utf8(d.subspan(SERIAL_OFFSET, SERIAL_SIZE));
  trim_trailing_nuls(r.serial_number);
  r.lan_address = format_ipv4({d[LAN_OFFSET], d[LAN_OFFSET + 1], d[LAN_OFFSET + 2], d[LAN_OFFSET + 3]});
  return r;
}

std::array<std::uint8_t, DISCOVERY_REPLY_SIZE> encode_discovery_reply(
    std::string_view name, std::string_view serial_number,
    const std::array<std::uint8_t, 4>& lan_address,
    const std::array<std::uint8_t, 4>& command_word) {
  // Zero filling pads short names and serial numbers, and the parser trims that padding off again.
  std::array<std::uint8_t, DISCOVERY_REPLY_SIZE> out{};
  out[0] = FRAME_HEAD[0];
  out[1] = FRAME_HEAD[1];
  for (std::size_t i = 0; i < 4; ++i) out[2 + i] = command_word[i];
  std::u16string units = utf8_to_utf16(name);
  std::size_t n = std::min<std::size_t>(units.size(), NAME_SIZE / 2);
  // With 15 letters and then a surrogate pair there are 17 units: n starts at 16, unit 15 is the
  // high half, and n drops to 15. A pair that ends exactly at unit 15 is kept.
  if (n == NAME_SIZE / 2 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  for (std::size_t i = 0; i < n; ++i) {
    out[NAME_OFFSET + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
    out[NAME_OFFSET + 2 * i + 1] = static_cast<std::uint8_t>(units[i] & 0xFF);
  }
  for (std::size_t i = 0; i < std::min(serial_number.size(), SERIAL_SIZE); ++i) {
    out[SERIAL_OFFSET + i] = static_cast<std::uint8_t>(serial_number[i]);
  }
  for (std::size_t i = 0; i < 4; ++i) out[LAN_OFFSET + i] = lan_address[i];
  out[TAIL_OFFSET] = FRAME_TAIL[0];
  out[TAIL_OFFSET + 1] = FRAME_TAIL[1];
  return out;
}

}  // namespace qvl::zovid
