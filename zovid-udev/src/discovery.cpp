#include "zovid/discovery.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <set>

#include "runtime/bounded_queue.hpp"
#include "runtime/task.hpp"
#include "platform/socket.hpp"

namespace qvl::zovid {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Datagram {
  std::vector<std::uint8_t> bytes;
  udp::endpoint source;
};

udp::endpoint endpoint_of(const platform::Ipv4Bytes& a, std::uint16_t port) {
  return {asio::ip::address_v4(asio::ip::address_v4::bytes_type{a[0], a[1], a[2], a[3]}), port};
}

// Errors after which a UDP socket can still receive: a datagram longer than
// the buffer (Windows reports it instead of cutting it), and the reset that
// Windows reports for an earlier probe to a dead port.
bool can_go_on(const std::error_code& ec) {
  return ec == asio::error::message_size || ec == asio::error::connection_reset ||
         ec == asio::error::connection_refused;
}

asio::awaitable<void> receive_loop(std::shared_ptr<udp::socket> socket, runtime::Sender<Datagram> tx,
                                   runtime::AbortToken token) {
  std::vector<std::uint8_t> buffer(DISCOVERY_BUFFER_SIZE);
  for (;;) {
    udp::endpoint source;
    auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buffer), source, as_tuple);
    if (ec) {
      if (can_go_on(ec) && !token.aborted()) continue;
      co_return;
    }
    if (token.aborted()) co_return;
    Datagram d{std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), source};
    if (!co_await tx.send(std::move(d))) co_return;
  }
}

// What the rounds and the collector share; both run on one strand.
struct Collection {
  explicit Collection(runtime::Receiver<Datagram> r, asio::any_io_executor ex) : rx(std::move(r)), wake(ex) {}
  runtime::Receiver<Datagram> rx;
  asio::steady_timer wake;  // the round's window; cancelled when the queue closes
  std::vector<DiscoveryReply> replies;
  std::set<std::string> seen;
  bool accepting = true;
  bool closed = false;
};

// Takes every datagram off the queue as it comes, so no item is ever lost to
// a window ending: a datagram counts when it is taken before the last
// window ends.
asio::awaitable<void> collect(std::shared_ptr<Collection> c) {
  for (;;) {
    auto d = co_await c->rx.recv();
    if (!d) {
      c->closed = true;
      c->wake.cancel();
      co_return;
    }
    if (!c->accepting) continue;
    auto reply = parse_discovery_reply(d->bytes, d->source.address().to_string());
    if (reply && c->seen.insert(reply->source_ip).second) c->replies.push_back(std::move(*reply));
  }
}

asio::awaitable<void> rounds(std::shared_ptr<Collection> c, const std::vector<DiscoverySocket>& sockets,
                             const std::vector<udp::endpoint>& extra, DiscoveryTiming timing,
                             std::vector<runtime::TaskHandle>& tasks) {
  const auto probe = asio::buffer(DISCOVERY_PROBE);
  for (unsigned r = 0; r < timing.rounds; ++r) {
    for (const auto& s : sockets) {
      for (const auto& t : s.targets) co_await s.socket->async_send_to(probe, t, as_tuple);
      for (const auto& e : extra) co_await s.socket->async_send_to(probe, e, as_tuple);
    }
    const auto window = r + 1 == timing.rounds ? timing.last_window : timing.window;
    if (!c->closed) {
      c->wake.expires_after(window);
      co_await c->wake.async_wait(as_tuple);
    }
  }
  // Replies not yet taken are dropped; nothing is left running.
  c->accepting = false;
  for (auto& t : tasks) t.abort();
  for (const auto& s : sockets) {
    std::error_code ignored;
    s.socket->close(ignored);
  }
  c->rx.close();
}

asio::awaitable<std::vector<DiscoveryReply>> run_on_strand(std::vector<DiscoverySocket> sockets,
                                                           std::vector<udp::endpoint> extra,
                                                           DiscoveryTiming timing) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = runtime::make_bounded_queue<Datagram>(REPLY_QUEUE_CAPACITY);
  auto c = std::make_shared<Collection>(std::move(rx), ex);
  std::vector<runtime::TaskHandle> tasks;
  for (const auto& s : sockets) {
    tasks.push_back(runtime::spawn_task(
        ex, [socket = s.socket, sender = tx](runtime::AbortToken token) { return receive_loop(socket, sender, token); },
        "discovery receive"));
  }
  tx = {};  // only the receive tasks keep the queue open
  struct Cleanup {
    std::vector<runtime::TaskHandle>& tasks;
    const std::vector<DiscoverySocket>& sockets;
    ~Cleanup() {
      for (auto& t : tasks) t.abort();
      for (const auto& s : sockets) {
        std::error_code ignored;
        s.socket->close(ignored);
      }
    }
  } cleanup{tasks, sockets};
  co_await (rounds(c, sockets, extra, timing, tasks) && collect(c));
  co_return std::move(c->replies);
}

}  // namespace

std::vector<udp::endpoint> interface_targets(const platform::Ipv4Bytes& broadcast) {
  std::vector<udp::endpoint> out{udp::endpoint(asio::ip::address_v4::broadcast(), DISCOVERY_PORT)};
  const auto directed = endpoint_of(broadcast, DISCOVERY_PORT);
  if (directed != out.front()) out.push_back(directed);
  return out;
}

std::shared_ptr<udp::socket> open_discovery_socket(asio::any_io_executor ex, const udp::endpoint& local) {
  auto s = std::make_shared<udp::socket>(ex);
  s->open(udp::v4());
  s->bind(local);
  s->set_option(asio::socket_base::broadcast(true));
  platform::disable_udp_connection_reset(*s);  // best effort: without it the socket only hears less
  return s;
}

std::vector<DiscoverySocket> open_discovery_sockets(asio::any_io_executor ex,
                                                    const std::vector<LocalInterface>& interfaces) {
  std::vector<DiscoverySocket> out;
  for (const auto& i : interfaces) {
    try {
      out.push_back({open_discovery_socket(ex, endpoint_of(i.address, 0)), interface_targets(i.broadcast)});
    } catch (const std::exception&) {
      // an interface that cannot be used is skipped without a message
    }
  }
  if (out.empty()) {
    out.push_back({open_discovery_socket(ex, udp::endpoint(asio::ip::address_v4::any(), 0)),
                   {udp::endpoint(asio::ip::address_v4::broadcast(), DISCOVERY_PORT)}});
  }
  return out;
}

asio::awaitable<std::vector<DiscoveryReply>> run_discovery(std::vector<DiscoverySocket> sockets,
                                                           std::vector<udp::endpoint> extra,
                                                           DiscoveryTiming timing) {
  // Every socket is used by the rounds and by its receive task; one strand
  // for all of them keeps each socket on one thread at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_on_strand(std::move(sockets), std::move(extra), timing),
                                    asio::use_awaitable);
}

asio::awaitable<std::vector<DiscoveryReply>> discover_machines(std::vector<std::string> extra_ips,
                                                               DiscoveryTiming timing) {
  std::vector<udp::endpoint> extra;
  for (const auto& a : discovery_address_list(extra_ips)) extra.push_back(endpoint_of(a, DISCOVERY_PORT));
  auto sockets = open_discovery_sockets(co_await asio::this_coro::executor, local_ipv4_interfaces());
  co_return co_await run_discovery(std::move(sockets), std::move(extra), timing);
}

}  // namespace qvl::zovid
