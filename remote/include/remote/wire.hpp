// The pure parts of the mirroring and updater wires: the launcher address,
// the handshake fields, the video packet header, the updater request and its
// reply. No I/O here, so tables of cases and fuzzers drive them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/big_endian.hpp"
#include "toolkit/result.hpp"

namespace qvl::remote {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint16_t LAUNCHER_PORT = 27183;
inline constexpr std::size_t DEVICE_NAME_FIELD_SIZE = 64;
inline constexpr std::size_t FRAME_HEADER_SIZE = 12;
// Payloads above this end the stream: the size field allows 4 GiB - 1, and
// nothing the launcher sends comes near 16 MiB.
inline constexpr std::uint32_t MAX_FRAME_SIZE = 16 * 1024 * 1024;
// Above this a handshake's width or height is taken for a broken handshake.
inline constexpr std::uint32_t MAX_SCREEN_SIDE = 16384;

inline constexpr std::uint16_t UPDATER_PORT = 27185;
inline constexpr std::size_t MAX_JAR_SIZE = 64 * 1024 * 1024;
inline constexpr std::size_t UPDATER_HEADER_SIZE = 9;
inline constexpr std::size_t UPDATER_REPLY_HEADER_SIZE = 3;

// Host and port of a `serial` text ("host", "host:port", "host:port:..."):
// the port part must be decimal (an optional "+") and at most 65535, else
// `default_port`.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  std::string text() const { return host + ":" + std::to_string(port); }
  bool operator==(const HostPort&) const = default;
};
HostPort parse_serial_address(std::string_view serial, std::uint16_t default_port = LAUNCHER_PORT);
// The serial up to its first ":".
std::string serial_host(std::string_view serial);

// The 64-byte name field: lossy UTF-8, trailing NULs cut.
std::string device_name_text(ByteView field);
// "h264", "h265", "av1" or "unknown(0x%08x)" of the wire bytes.
std::string codec_text(ByteView id);

using toolkit::read_u32;
using toolkit::read_u64;

// The 12-byte header of one video packet.
struct PacketHeader {
  std::uint64_t pts = 0;
  bool is_config = false;
  bool keyframe = false;
  std::uint32_t size = 0;
  bool operator==(const PacketHeader&) const = default;
};
PacketHeader decode_packet_header(ByteView header);
// "Frame boyutu çok büyük: {} bayt (max 16777216)" for a size above the cap.
std::optional<std::string> packet_size_error(std::uint32_t size);

// The 9-byte request header: "UPDR", service id, package length.
std::array<std::uint8_t, UPDATER_HEADER_SIZE> encode_updater_header(std::uint8_t service_id, std::uint32_t length);

struct UpdaterReplyHeader {
  std::uint8_t status = 0;
  std::uint16_t message_length = 0;
};
UpdaterReplyHeader decode_updater_reply_header(ByteView header);
// The command's answer for a whole reply: the message (status 0), or the
// error text (the message, or "Updater hata (status=N)" when it is empty).
using UpdaterOutcome = toolkit::Result<std::string>;
UpdaterOutcome updater_outcome(std::uint8_t status, ByteView message);

}  // namespace qvl::remote
