// Address texts of the front end ("192.168.4.1", "host:9000") as socket
// addresses of the controller.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tosk/wire.hpp"

namespace qvl::tosk {

struct HostPort {
  std::string host;
  std::uint16_t port = TOSK_PORT;
  bool operator==(const HostPort&) const = default;
};

// Splits at the last colon; the port text must be an optional '+' and decimal
// digits up to 65535. No colon: the default port. Nothing when the port text
// is unusable (no fallback to the default).
std::optional<HostPort> split_device_address(std::string_view text);

// The first IPv4 address the host resolves to (the link's sockets are IPv4),
// with the port; nothing when the text or the lookup gives none.
asio::awaitable<std::optional<asio::ip::udp::endpoint>> parse_device_address(std::string text);

}  // namespace qvl::tosk
