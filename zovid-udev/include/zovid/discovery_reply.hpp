#pragma once
// The discovery probe and the 60-byte reply of a machine's discovery
// responder. Pure data handling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvl::zovid {

inline constexpr std::uint16_t DISCOVERY_PORT = 12810;
inline constexpr std::array<std::uint8_t, 8> DISCOVERY_PROBE{0x56, 0xAA, 0x01, 0x00,
                                                             0x00, 0x00, 0xAA, 0x56};
inline constexpr std::size_t DISCOVERY_REPLY_SIZE = 60;

struct DiscoveryReply {
  std::string source_ip;  // where the datagram came from; the result's key
  std::string name;
  std::string serial_number;
  std::string lan_address;  // what the machine says its LAN address is

  bool operator==(const DiscoveryReply&) const = default;
};

// Reads one datagram received from `source_ip` (address text without port).
// Nothing when it is not exactly 60 bytes framed by 56 AA ... AA 56; the
// command word (bytes 2..5) is never looked at.
std::optional<DiscoveryReply> parse_discovery_reply(std::span<const std::uint8_t> datagram,
                                                    std::string_view source_ip);

// The reply a machine sends: `name` is cut to 16 UTF-16 units (a surrogate
// pair is never split), `serial_number` to 16 bytes. Used by the simulated
// machine.
std::array<std::uint8_t, DISCOVERY_REPLY_SIZE> encode_discovery_reply(
    std::string_view name, std::string_view serial_number,
    const std::array<std::uint8_t, 4>& lan_address,
    const std::array<std::uint8_t, 4>& command_word = {0x01, 0x00, 0x00, 0x00});

}  // namespace qvl::zovid
