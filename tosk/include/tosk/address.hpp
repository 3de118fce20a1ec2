// Address texts of the front end ("192.168.4.1", "host:9000") as socket
// addresses of the controller.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/clock.hpp"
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

// What resolving a host gives: the resolver's error (timed_out when the
// lookup did not end within its limit), or the address to use, or nothing
// when the lookup succeeded with no address at all.
struct ResolvedHost {
  std::error_code error;
  std::optional<asio::ip::udp::endpoint> endpoint;
};

// The longest a name lookup of a controller's address is waited for: as
// long as the link's handshake may take (CONFIG_TIMEOUT).
inline constexpr std::chrono::seconds NAME_LOOKUP_TIMEOUT{5};

// The one lookup of a controller's address (runtime::lookup_host): a literal
// is taken as it is; a name is looked up on a thread of its own, waited for
// at most `limit`. The sockets it is for are IPv4, so the first IPv4
// address is preferred over an earlier IPv6 one; without any, the first.
asio::awaitable<ResolvedHost> resolve_host(std::string host, std::uint16_t port,
                                           runtime::Clock::duration limit = NAME_LOOKUP_TIMEOUT,
                                           const runtime::Clock& clock = runtime::steady_clock());

// The first IPv4 address the host resolves to (the link's sockets are IPv4),
// with the port; nothing when the text or the lookup gives none, or the
// lookup does not end within NAME_LOOKUP_TIMEOUT.
asio::awaitable<std::optional<asio::ip::udp::endpoint>> parse_device_address(
    std::string text, const runtime::Clock& clock = runtime::steady_clock());

}  // namespace qvl::tosk
