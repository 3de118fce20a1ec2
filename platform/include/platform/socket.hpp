#pragma once
// Socket options that each system spells its own way.

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <system_error>

namespace qvl::platform {

struct KeepAlive {
  std::chrono::seconds idle{15};     // quiet time before the first probe
  std::chrono::seconds interval{5};  // between probes
  int count = 3;                     // unanswered probes before the link is dead
};

// Switches TCP keep-alive on with these timings (SO_KEEPALIVE with
// TCP_KEEPIDLE/TCP_KEEPINTVL/TCP_KEEPCNT; SIO_KEEPALIVE_VALS on Windows,
// where the count needs Windows 10 1703 or later).
std::error_code set_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& k = {});

// Windows reports an ICMP port-unreachable for an earlier send as a reset on
// the next receive of a UDP socket (SIO_UDP_CONNRESET); switch that off so a
// datagram to a dead address does not end the receiving. No-op elsewhere.
std::error_code disable_udp_connection_reset(asio::ip::udp::socket& socket);

}  // namespace qvl::platform
