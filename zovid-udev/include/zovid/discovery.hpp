#pragma once
// Machine discovery: probes in ten rounds from one UDP socket per IPv4
// interface (or one fallback socket on 0.0.0.0), optionally straight to
// given addresses, and collects the 60-byte replies; the first reply per
// source address wins. Everything lives for one call.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "zovid/discovery_reply.hpp"
#include "zovid/ipv4.hpp"
#include "zovid/netif.hpp"

namespace qvl::zovid {

inline constexpr unsigned DISCOVERY_ROUNDS = 10;
inline constexpr std::chrono::milliseconds ROUND_WINDOW_MS{100};
inline constexpr std::chrono::milliseconds LAST_ROUND_WINDOW_MS{500};
inline constexpr std::size_t REPLY_QUEUE_CAPACITY = 64;
inline constexpr std::size_t DISCOVERY_BUFFER_SIZE = 1024;

struct DiscoveryTiming {
  unsigned rounds = DISCOVERY_ROUNDS;
  std::chrono::milliseconds window = ROUND_WINDOW_MS;
  std::chrono::milliseconds last_window = LAST_ROUND_WINDOW_MS;
};

// One socket of a call and the addresses its probe is broadcast to.
struct DiscoverySocket {
  std::shared_ptr<asio::ip::udp::socket> socket;
  std::vector<asio::ip::udp::endpoint> targets;
};

// The probe targets of an interface socket: 255.255.255.255 and then the
// interface's broadcast address (once, when it is 255.255.255.255 too).
std::vector<asio::ip::udp::endpoint> interface_targets(const platform::Ipv4Bytes& broadcast);

// Opens a UDP socket bound to `local` with broadcast permitted. Throws
// asio::system_error on failure.
std::shared_ptr<asio::ip::udp::socket> open_discovery_socket(asio::any_io_executor ex,
                                                             const asio::ip::udp::endpoint& local);

// One socket per interface that can be bound and may broadcast; interfaces
// that fail are skipped silently. With none, the fallback socket on
// 0.0.0.0:0; its failure throws asio::system_error.
std::vector<DiscoverySocket> open_discovery_sockets(asio::any_io_executor ex,
                                                    const std::vector<LocalInterface>& interfaces);

// Runs the probe rounds over `sockets` (which the call closes before it
// returns), probing `extra` directly from every socket in every round.
// Replies in arrival order, one per source address.
asio::awaitable<std::vector<DiscoveryReply>> run_discovery(std::vector<DiscoverySocket> sockets,
                                                           std::vector<asio::ip::udp::endpoint> extra,
                                                           DiscoveryTiming timing = {});

// The whole search of get_devices over the PC's interfaces. `extra_ips` are
// texts; those that are not strict IPv4 addresses are dropped. Throws
// asio::system_error only when no socket at all could be opened.
asio::awaitable<std::vector<DiscoveryReply>> discover_machines(std::vector<std::string> extra_ips,
                                                               DiscoveryTiming timing = {});

}  // namespace qvl::zovid
