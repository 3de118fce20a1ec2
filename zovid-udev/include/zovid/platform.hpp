#pragma once
// The few platform calls of the machine link, each behind one function with
// a POSIX and a Windows body.

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace qvl::zovid {

// getpid / GetCurrentProcessId.
std::uint32_t current_process_id();

struct KeepAlive {
  std::chrono::seconds idle{15};     // quiet time before the first probe
  std::chrono::seconds interval{5};  // between probes
  int count = 3;                     // unanswered probes before the link is dead
};

// Switches TCP keep-alive on with these timings (SO_KEEPALIVE with
// TCP_KEEPIDLE/TCP_KEEPINTVL/TCP_KEEPCNT; SIO_KEEPALIVE_VALS on Windows).
std::error_code set_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& k = {});

// Windows reports an ICMP port-unreachable for an earlier send as a reset on
// the next receive of a UDP socket (SIO_UDP_CONNRESET); switch that off so a
// probe to a dead address does not end the receiving. No-op elsewhere.
std::error_code disable_udp_connreset(asio::ip::udp::socket& socket);

}  // namespace qvl::zovid
