/*
 * Plays the relay end of a UDP-to-serial link: datagrams are decoded and logged, opens are
 * answered, and serial data goes to an in-memory record and, if one is set, a tty. Bytes read from
 * the tty travel back to the endpoint that last sent a SerialOpen. This runs on one io thread,
 * started at the end of the constructor. send posts onto that thread, while the answer times, port
 * bytes and port state are copied out under a mutex. Pending coroutines and timers hold the Impl,
 * so the destructor joins the thread and then destroys them.
 */
#include "sim/tosk_serial_relay.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "relay_tty.hpp"
#include "runtime/owned_io.hpp"

namespace qvl::sim {

using tosk::Bytes;
using tosk::ToskMessage;
using udp = asio::ip::udp;

struct ToskSerialRelay::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(SerialRelayOptions o)
      : options(std::move(o)), socket(io), other_port(io), foreign(io), rng(options.seed), tty(io) {}

  // Comes before rng because members are initialised in declaration order and rng is seeded from
  // options.seed.
  SerialRelayOptions options;
  runtime::OwnedIoContext io;  // its frames hold this Impl: see the destructor
  udp::socket socket;
  udp::socket other_port;
  udp::socket foreign;
  std::thread thread;

  // io thread only
  std::optional<udp::endpoint> peer;
  std::map<udp::endpoint, int> opens;  // SerialOpens per channel socket
  std::mt19937 rng;
  std::uniform_real_distribution<double> unit{0, 1};
  RelayTty tty;

  DatagramLog<RelayDatagram> log;
  // Guards answered, to_port and is_port_open, which the io thread writes and callers read from
  // their own threads.
  mutable std::mutex mu;
  std::vector<SimClock::time_point> answered;
  Bytes to_port;
  bool is_port_open = false;

  // Drops the datagram until a SerialOpen has set the peer; a send error is ignored too, like a
  // datagram lost on the way.
  void send_to_peer(const Bytes& datagram) {
    if (!peer) return;
    std::error_code ec;
    socket.send_to(asio::buffer(datagram), *peer, 0, ec);
  }

  void answer_open(udp::endpoint to) {
    const Bytes datagram =
        tosk::encode_tosk_message(tosk::SerialOpenResult{options.open_status, options.open_message});
    std::error_code ec;
    (options.answer_from_other_port ? other_port : socket).send_to(asio::buffer(datagram), to, 0, ec);
    // The time is taken after the send and kept even if the send failed.
    std::lock_guard g(mu);
    answered.push_back(SimClock::now());
  }

  void open_port(std::uint32_t baud) {
    // An empty tty_path means no device: the port still counts as open and its bytes are only
    // recorded. With a path, a device that does not open leaves is_port_open unset.
    if (!options.tty_path.empty() && !tty.open(options.tty_path, baud)) return;
    {
      std::lock_guard g(mu);
      is_port_open = true;
    }
    if (tty.has_device()) asio::co_spawn(io, read_tty(shared_from_this()), asio::detached);
  }

  void close_port() {
    tty.close();
    std::lock_guard g(mu);
    is_port_open = false;
  }

  // Takes the Impl as a shared pointer parameter, so the coroutine frame keeps it alive while a
  // read is pending. One read becomes one SerialData of at most 4096 bytes.
  static asio::awaitable<void> read_tty(std::shared_ptr<Impl> self) {
    Bytes buffer(4096);
    for (;;) {
      if (!self->tty.has_device()) co_return;
      auto [ec, n] = co_await self->tty.read_some(buffer);
      if (ec) co_return;
      self->send_to_peer(tosk::encode_tosk_message(tosk::SerialData{Bytes(buffer.begin(), buffer.begin() + n)}));
    }
  }

  void to_the_port(const Bytes& data) {
    // unit draws from 0 up to but not including 1, so a loss of 0 drops nothing and a loss of 1
    // drops everything. The draw comes before the port check, so data for a closed port also
    // advances the seeded sequence.
    if (unit(rng) < options.loss) return;
    {
      std::lock_guard g(mu);
      if (!is_port_open) return;
      to_port.insert(to_port.end(), data.begin(), data.end());
    }
    tty.write(data);
    if (options.echo) send_to_peer(tosk::encode_tosk_message(tosk::SerialData{data}));
  }

  // Logged before any answer leaves, so whoever gets the answer finds the
  // datagram in the log; a SerialClose closes the port first.
  void on_datagram(const Bytes& bytes, const udp::endpoint& from) {
    auto message = tosk::decode_tosk_message(bytes);
    if (message && std::holds_alternative<tosk::SerialClose>(*message)) close_port();
    // A datagram that does not decode is logged as well, with no message; handle then ignores it.
    log.add({SimClock::now(), from, bytes, message});
    handle(message, from);
  }

  void handle(const std::optional<ToskMessage>& message, const udp::endpoint& from) {
    if (!message) return;
    if (auto* open = std::get_if<tosk::SerialOpen>(&*message)) {
      peer = from;
      // Counted per sender endpoint: a client that retries from a new source port starts again at
      // 1.
      const int nth = ++opens[from];
      // The foreign socket reports success for every SerialOpen, including those the relay itself
      // leaves unanswered below.
      if (!options.foreign_address.empty()) {
        std::error_code ec;
        foreign.send_to(asio::buffer(tosk::encode_tosk_message(tosk::SerialOpenResult{0, ""})), from, 0, ec);
      }
      // 0 answers no open. With 3, the first two opens from an endpoint are ignored, the third is
      // answered, and the fourth is ignored again.
      if (options.answer_open_try == 0 || nth != options.answer_open_try) return;
      if (options.open_status == 0) open_port(open->baud);
      if (options.open_delay.count() == 0) {
        answer_open(from);
      } else {
        // The handler captures the timer, since destroying it would cancel the wait. The port is
        // already open by now; only the answer is late.
        auto timer = std::make_shared<asio::steady_timer>(io, options.open_delay);
        timer->async_wait([self = shared_from_this(), timer, from](std::error_code ec) {
          if (!ec) self->answer_open(from);
        });
      }
    } else if (auto* data = std::get_if<tosk::SerialData>(&*message)) {
      to_the_port(data->data);
    } else if (std::holds_alternative<tosk::SerialClose>(*message)) {
      // closed before it was logged
    } else if (std::holds_alternative<tosk::Heartbeat>(*message)) {
      // keeps the relay open; nothing to answer
    } else if (options.on_other) {
      if (auto reply = options.on_other(*message)) {
        std::error_code ec;
        socket.send_to(asio::buffer(tosk::encode_tosk_message(*reply)), from, 0, ec);
      }
    }
  }

};

ToskSerialRelay::ToskSerialRelay(SerialRelayOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  auto& o = impl_->options;
  const auto address = asio::ip::make_address(o.address);
  // Binding happens here, before the thread starts, so a bind failure throws to the caller and
  // endpoint() is valid once the constructor returns.
  impl_->socket.open(udp::v4());
  impl_->socket.bind(udp::endpoint(address, o.port));
  impl_->other_port.open(udp::v4());
  impl_->other_port.bind(udp::endpoint(address, 0));
  if (!o.foreign_address.empty()) {
    impl_->foreign.open(udp::v4());
    impl_->foreign.bind(udp::endpoint(asio::ip::make_address(o.foreign_address), 0));
  }
  asio::co_spawn(impl_->io,
                 read_datagrams(impl_->socket,
                                [impl = impl_](Bytes bytes, const udp::endpoint& from) { impl->on_datagram(bytes, from); }),
                 asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

ToskSerialRelay::~ToskSerialRelay() {
  // The sockets belong to the io thread, so they are closed there; stop() then lets run() return
  // and the join finish.
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->socket.close(ignored);
    impl->other_port.close(ignored);
    impl->foreign.close(ignored);
    impl->tty.close();
    impl->io.stop();
  });
  impl_->thread.join();
  // Connections and timers still waiting hold the Impl, which holds them.
  impl_->io.destroy_pending();
}

udp::endpoint ToskSerialRelay::endpoint() const { return impl_->socket.local_endpoint(); }

std::string ToskSerialRelay::address_text() const { return sim::address_text(endpoint()); }

DatagramLog<RelayDatagram>& ToskSerialRelay::log() const { return impl_->log; }

std::vector<SimClock::time_point> ToskSerialRelay::answers() const {
  std::lock_guard g(impl_->mu);
  return impl_->answered;
}

void ToskSerialRelay::send(const ToskMessage& message) {
  // Encoded on the calling thread, so the posted handler needs no reference to message.
  asio::post(impl_->io, [impl = impl_, datagram = tosk::encode_tosk_message(message)] { impl->send_to_peer(datagram); });
}

void ToskSerialRelay::send_serial(Bytes bytes) { send(tosk::SerialData{std::move(bytes)}); }

Bytes ToskSerialRelay::port_bytes() const {
  std::lock_guard g(impl_->mu);
  return impl_->to_port;
}

bool ToskSerialRelay::port_open() const {
  std::lock_guard g(impl_->mu);
  return impl_->is_port_open;
}

}  // namespace qvl::sim
