#include "remote/wire.hpp"

#include "runtime/text.hpp"
#include "screenkit/device_address.hpp"
#include "runtime/utf8.hpp"

#include <cstdio>

namespace qvl::remote {

std::string serial_host(std::string_view serial) { return std::string(serial.substr(0, serial.find(':'))); }

HostPort parse_serial_address(std::string_view serial, std::uint16_t default_port) {
  HostPort out{serial_host(serial), default_port};
  const auto colon = serial.find(':');
  if (colon == std::string_view::npos) return out;
  auto rest = serial.substr(colon + 1);
  rest = rest.substr(0, rest.find(':'));
  if (auto port = screenkit::parse_port_text(rest)) out.port = *port;
  return out;
}

std::string device_name_text(ByteView field) {
  std::string name = runtime::lossy_utf8(field);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

std::string codec_text(ByteView id) {
  const Bytes b(id.begin(), id.end());
  if (b == Bytes{0x68, 0x32, 0x36, 0x34}) return "h264";
  if (b == Bytes{0x68, 0x32, 0x36, 0x35}) return "h265";
  if (b == Bytes{0x61, 0x76, 0x31, 0x00}) return "av1";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(read_u32(id)));
  return std::string("unknown(0x") + hex + ")";
}

PacketHeader decode_packet_header(ByteView header) {
  const std::uint64_t word = read_u64(header);
  PacketHeader h;
  h.is_config = (word >> 63) & 1;
  h.keyframe = (word >> 62) & 1;
  h.pts = word & ((std::uint64_t{1} << 62) - 1);
  h.size = read_u32(header.subspan(8));
  return h;
}

std::optional<std::string> packet_size_error(std::uint32_t size) {
  if (size <= MAX_FRAME_SIZE) return std::nullopt;
  return runtime::fmt_text("Frame boyutu çok büyük: {} bayt (max {})", size, MAX_FRAME_SIZE);
}

std::array<std::uint8_t, UPDATER_HEADER_SIZE> encode_updater_header(std::uint8_t service_id, std::uint32_t length) {
  return {'U',
          'P',
          'D',
          'R',
          service_id,
          static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

UpdaterReplyHeader decode_updater_reply_header(ByteView header) {
  return {header[0], toolkit::read_u16(header.subspan(1))};
}

UpdaterOutcome updater_outcome(std::uint8_t status, ByteView message) {
  std::string text = runtime::lossy_utf8(message);
  if (status == 0) return text;
  if (text.empty()) text = runtime::fmt_text("Updater hata (status={})", status);
  return toolkit::Error{std::move(text)};
}

}  // namespace qvl::remote
