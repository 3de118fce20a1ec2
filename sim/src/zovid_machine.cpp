/*
 * Plays a networked machine that answers UDP discovery probes, takes upload headers on a control
 * TCP port and file bytes on a data TCP port, and records what it saw. start binds the enabled
 * sockets and spawns a loop for each; every accepted connection then gets a coroutine of its own.
 * The sockets are worked on one strand, while the records sit behind a mutex and raise a
 * generation count that wakes wait_until. A data connection is paired with the newest header seen
 * on the control side, so the header has to come first. stop closes everything on the strand.
 */
#include "sim/zovid_machine.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <future>

#include "zovid/discovery_reply.hpp"
#include "zovid/utf.hpp"

namespace qvl::sim {

using asio::ip::tcp;
using asio::ip::udp;
namespace {
// Makes awaited operations return their error code beside the result instead of throwing, so the
// loops can decide whether to go on.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
using Bytes = std::vector<std::uint8_t>;

// The control session puts its running frame number in flag, so successive acks on a connection
// can be told apart.
Bytes ack_frame(std::uint8_t flag) { return {0x56, 0xAA, 0x12, 0x00, 0x00, flag, 0xAA, 0x56}; }
}  // namespace

struct ZovidMachine::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, ZovidMachineOptions o) : strand(asio::make_strand(ex)), opt(std::move(o)) {}

  asio::strand<asio::any_io_executor> strand;
  ZovidMachineOptions opt;
  // The sockets are optional because each service can be switched off; start fills in the enabled
  // ones.
  std::optional<udp::socket> udp_socket;
  std::optional<tcp::acceptor> control_acceptor, data_acceptor;
  // Weak, so a session's socket goes when the session ends; close_all reaches those still alive.
  std::vector<std::weak_ptr<tcp::socket>> connections;  // strand only
  std::vector<std::shared_ptr<tcp::socket>> held_open;  // strand only: data connections never closed
  bool stopped = false;                                 // strand only

  // Guards the records from here down to generation: the coroutines write them, other threads read
  // them.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::size_t probes = 0;
  std::vector<udp::endpoint> probe_sources;
  std::vector<Bytes> frames;
  std::vector<SeenHeader> headers;
  std::vector<SeenData> uploads;
  std::vector<std::uint16_t> peer_ports;
  std::size_t closed = 0;
  std::size_t replies = 0;
  std::size_t data_connections = 0;
  std::vector<std::string> violations;
  std::uint64_t generation = 0;  // raised by every note

  // Runs f with mu held, so f must not call note, violation or a getter, which would lock mu a
  // second time. Waiters are notified after the unlock, so a woken one can take the mutex at once.
  template <class F>
  void note(F f) {
    {
      std::lock_guard g(mu);
      f();
      ++generation;
    }
    cv.notify_all();
  }
  void violation(std::string text) {
    note([&] { violations.push_back(std::move(text)); });
  }

  std::shared_ptr<tcp::socket> track(tcp::socket s) {
    auto p = std::make_shared<tcp::socket>(std::move(s));
    connections.push_back(p);
    return p;
  }

  // ---- discovery ----
  asio::awaitable<void> discovery_loop() {
    // Keeps the Impl alive in the coroutine frame while a receive is pending.
    auto self = shared_from_this();
    Bytes buffer(2048);
    std::size_t seen = 0;
    for (;;) {
      udp::endpoint source;
      auto [ec, n] = co_await udp_socket->async_receive_from(asio::buffer(buffer), source, as_tuple);
      if (ec) {
        // Closing the socket is what ends the loop; any other receive error is passed over.
        if (stopped || !udp_socket->is_open()) co_return;
        continue;
      }
      // The size is compared first, so the byte comparison cannot run into what an earlier
      // datagram left in the buffer.
      if (n != zovid::DISCOVERY_PROBE.size() ||
          !std::equal(zovid::DISCOVERY_PROBE.begin(), zovid::DISCOVERY_PROBE.end(), buffer.begin())) {
        violation("bad probe of " + std::to_string(n) + " bytes");
        continue;
      }
      // Counts valid probes only. They are recorded even when no answer follows, so a test can
      // count the probes of a silent machine.
      ++seen;
      note([&] {
        ++probes;
        probe_sources.push_back(source);
      });
      if (opt.discovery_silent || (opt.answer_first_probe_only && seen > 1)) continue;
      // Answers in a coroutine of its own, so reply_delay does not hold up the next receive.
      asio::co_spawn(strand, answer(source), asio::detached);
    }
  }

  asio::awaitable<void> answer(udp::endpoint to) {
    auto self = shared_from_this();
    if (opt.reply_delay.count() > 0) {
      asio::steady_timer t(strand, opt.reply_delay);
      co_await t.async_wait(as_tuple);
    }
    // stop may have closed the socket during the delay.
    if (stopped) co_return;
    auto reply = zovid::encode_discovery_reply(opt.name, opt.serial_number, opt.lan_address);
    if (opt.junk_datagrams) {
      // Four spoilt copies go out before the good reply: one byte short, one byte long, and two of
      // the right length with a single byte changed.
      Bytes shorter(reply.begin(), reply.end() - 1), longer(reply.begin(), reply.end());
      longer.push_back(0x56);
      Bytes bad_head(reply.begin(), reply.end()), bad_tail(reply.begin(), reply.end());
      bad_head[1] = 0xAB;
      // Needs a reply of at least 59 bytes.
      bad_tail[58] = 0xAB;
      // The junk carries another name, so a test sees if any of it is taken.
      for (Bytes* j : {&shorter, &longer, &bad_head, &bad_tail}) {
        (*j)[7] = 'J';
        co_await udp_socket->async_send_to(asio::buffer(*j), to, as_tuple);
      }
    }
    co_await udp_socket->async_send_to(asio::buffer(reply), to, as_tuple);
  }

  // ---- control ----
  asio::awaitable<void> control_accept() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, s] = co_await control_acceptor->async_accept(as_tuple);
      if (ec) {
        if (stopped || !control_acceptor->is_open()) co_return;
        continue;
      }
      auto port = s.remote_endpoint().port();
      note([&] { peer_ports.push_back(port); });
      asio::co_spawn(strand, control_session(track(std::move(s))), asio::detached);
    }
  }

  // Reads one upload header strictly: the fixed part (head, 12 kind 00 00,
  // size) by position, then UTF-16 units up to the tail.
  void check_frame(const Bytes& f) {
    // 10 fixed bytes and a 2-byte tail make 12, the length of a header with an empty name. What
    // exceeds 12 must be even, as the name is made of 2-byte units.
    if (f.size() < 12 || f[2] != zovid::UPLOAD_FILE_HEADER_CODE || f[4] != 0 || f[5] != 0 ||
        (f.size() - 12) % 2 != 0) {
      violation("control frame that is not an upload header");
      return;
    }
    SeenHeader h;
    h.kind = static_cast<zovid::FileKind>(f[3]);
    // A kind outside 2 to 4 is reported, but the header is still recorded, so the data connection
    // that follows finds it.
    if (f[3] < 2 || f[3] > 4) violation("upload header with kind " + std::to_string(f[3]));
    // The size is little-endian: 00 01 00 00 gives 256. The last byte is widened before its shift,
    // so a value above 7F does not run into the sign bit of an int.
    h.size = static_cast<std::uint32_t>(f[6] | (f[7] << 8) | (f[8] << 16) | (std::uint32_t(f[9]) << 24));
    // Name units are big-endian, unlike the size. The bound leaves out the tail: in a 16-byte
    // frame i takes 10 and 12, and bytes 14 and 15 are the tail.
    for (std::size_t i = 10; i + 2 < f.size(); i += 2) h.name_units.push_back(static_cast<char16_t>((f[i] << 8) | f[i + 1]));
    h.name = zovid::utf16_to_utf8(h.name_units);
    note([&] { headers.push_back(std::move(h)); });
  }

  // The header's tail: the first AA 56 at an even offset from 10 on (the
  // size field may hold AA 56 itself).
  static std::optional<std::size_t> header_end(const Bytes& b) {
    if (b.size() < 12) return std::nullopt;
    // Steps by whole units, so an AA 56 that straddles two of them is not taken for the tail: with
    // 00 AA 56 00 from offset 10, the AA sits at 11 and is skipped.
    for (std::size_t t = 10; t + 1 < b.size(); t += 2) {
      if (b[t] == 0xAA && b[t + 1] == 0x56) return t + 2;
    }
    return std::nullopt;
  }

  asio::awaitable<void> control_session(std::shared_ptr<tcp::socket> s) {
    auto self = shared_from_this();
    Bytes buffer, chunk(4096);
    std::size_t index = 0;
    for (;;) {
      auto [ec, n] = co_await s->async_read_some(asio::buffer(chunk), as_tuple);
      if (ec) {
        note([&] { ++closed; });
        co_return;
      }
      // TCP keeps no frame boundaries, so bytes gather here and the inner loop cuts off every
      // complete frame; a partial one stays for the next read.
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      for (;;) {
        // A single byte is left to wait, as it may be the first half of a head. On a wrong head
        // everything buffered is dropped, since the next frame's start is unknown.
        if (buffer.size() >= 2 && !(buffer[0] == 0x56 && buffer[1] == 0xAA)) {
          violation("bytes before a frame head on the control connection");
          buffer.clear();
          break;
        }
        auto end = header_end(buffer);
        if (!end) break;
        Bytes frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*end));
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*end));
        note([&] { frames.push_back(frame); });
        check_frame(frame);
        const auto& steps = opt.control_steps;
        // The last step repeats: with two steps, frame 1 uses the first, and frames 2, 3 and on
        // use the second. No steps means a default ControlStep.
        const ControlStep step = steps.empty() ? ControlStep{} : steps[std::min(index, steps.size() - 1)];
        ++index;
        // Awaited before the next frame is cut, so frames sent together are answered in order,
        // each after its own delay.
        if (!co_await reply(*s, step, static_cast<std::uint8_t>(index))) co_return;
      }
    }
  }

  // False when the connection is to end.
  asio::awaitable<bool> reply(tcp::socket& s, ControlStep step, std::uint8_t seq) {
    if (step.delay.count() > 0) {
      asio::steady_timer t(strand, step.delay);
      co_await t.async_wait(as_tuple);
    }
    Bytes out;
    switch (step.reply) {
      case ControlReply::Silent:
        co_return true;
      case ControlReply::Close: {
        std::error_code ignored;
        s.close(ignored);
        // Counted here because the session returns on false and does not reach the count at its
        // own read error.
        note([&] { ++closed; });
        co_return false;
      }
      case ControlReply::Ack:
        out = ack_frame(seq);
        break;
      case ControlReply::JunkPrefix:
        // The junk ends in 56 and the ack starts with 56 AA, so the client sees 56 56 AA. A parser
        // that fails on the second 56 has to try that same byte again as a head.
        out = {0x01, 0x02, 0xAA, 0x56, 0x56};
        for (auto b : ack_frame(seq)) out.push_back(b);
        break;
      case ControlReply::TwoFrames:
        out = ack_frame(seq);
        // The high bit marks the second frame: for seq 1 the flags are 01 and 81.
        for (auto b : ack_frame(static_cast<std::uint8_t>(seq | 0x80))) out.push_back(b);
        break;
      case ControlReply::Split: {
        const Bytes f = ack_frame(seq);
        // Pieces of 1, 4 and 3 bytes with 30 ms after each, so the client is likely to read an
        // incomplete frame, even a split head.
        for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 5}, {5, 8}}) {
          co_await asio::async_write(s, asio::buffer(f.data() + from, to - from), as_tuple);
          asio::steady_timer t(strand, std::chrono::milliseconds(30));
          co_await t.async_wait(as_tuple);
        }
        note([&] { ++replies; });
        co_return true;
      }
      case ControlReply::Junk: {
        // 32 blocks of 64 KiB make 2 MiB with no frame head in them, counted as one reply.
        const Bytes junk(64 * 1024, 0x11);
        for (int i = 0; i < 32; ++i) {
          auto [ec, n] = co_await asio::async_write(s, asio::buffer(junk), as_tuple);
          if (ec) co_return false;
        }
        note([&] { ++replies; });
        co_return true;
      }
    }
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(out), as_tuple);
    if (!ec) note([&] { ++replies; });
    co_return !ec;
  }

  // ---- data ----
  asio::awaitable<void> data_accept() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, s] = co_await data_acceptor->async_accept(as_tuple);
      if (ec) {
        if (stopped || !data_acceptor->is_open()) co_return;
        continue;
      }
      note([&] { ++data_connections; });
      asio::co_spawn(strand, data_session(track(std::move(s))), asio::detached);
    }
  }

  asio::awaitable<void> data_session(std::shared_ptr<tcp::socket> s) {
    auto self = shared_from_this();
    SeenData d;
    {
      std::lock_guard g(mu);
      // Copied when the connection starts; a header that arrives later is not matched with this
      // upload.
      if (!headers.empty()) d.header = headers.back();
    }
    // Outside the block above, because violation locks mu itself.
    if (!d.header) violation("data connection without an upload header");
    d.fnv1a = ZovidMachine::fnv1a(nullptr, 0);
    Bytes chunk(256 * 1024);
    for (;;) {
      // At the limit the session ends without recording an upload. The socket moves to held_open,
      // as it would otherwise be destroyed, and so closed, with this frame.
      if (opt.data_read_limit && d.bytes >= *opt.data_read_limit) {
        held_open.push_back(s);  // never read again; open until stop()
        co_return;
      }
      // Caps the read so the total stops exactly at the limit: with 300000, a full first read of
      // 262144 bytes leaves room for 37856.
      const std::size_t room = opt.data_read_limit
                                   ? static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), *opt.data_read_limit - d.bytes))
                                   : chunk.size();
      auto [ec, n] = co_await s->async_read_some(asio::buffer(chunk.data(), room), as_tuple);
      if (ec) break;
      d.bytes += n;
      d.largest_read = std::max(d.largest_read, n);
      d.fnv1a = ZovidMachine::fnv1a(chunk.data(), n, d.fnv1a);
    }
    if (d.header && d.bytes != d.header->size) {
      violation("data of " + std::to_string(d.bytes) + " bytes after a header of " + std::to_string(d.header->size));
    }
    // Recorded before the close delay, so a waiting test sees the upload while the connection is
    // still open.
    note([&] { uploads.push_back(d); });
    if (opt.never_close_data) {
      held_open.push_back(s);  // open until stop()
      co_return;
    }
    if (opt.data_close_delay.count() > 0) {
      asio::steady_timer t(strand, opt.data_close_delay);
      co_await t.async_wait(as_tuple);
    }
    std::error_code ignored;
    s->close(ignored);
  }

  void close_all() {
    // Set first: the closes below end the pending operations with errors, and the loops that wake
    // check this flag to leave.
    stopped = true;
    std::error_code ignored;
    if (udp_socket) udp_socket->close(ignored);
    if (control_acceptor) control_acceptor->close(ignored);
    if (data_acceptor) data_acceptor->close(ignored);
    for (auto& w : connections) {
      if (auto s = w.lock()) s->close(ignored);
    }
    connections.clear();
    held_open.clear();
  }
};

ZovidMachine::ZovidMachine(asio::any_io_executor ex, ZovidMachineOptions options)
    : impl_(std::make_shared<Impl>(ex, options)), options_(std::move(options)) {}

ZovidMachine::~ZovidMachine() { stop(); }

void ZovidMachine::start() {
  auto& i = *impl_;
  const auto address = asio::ip::make_address_v4(options_.address);
  if (options_.discovery) {
    // Discovery can bind apart from the TCP ports, for instance to the wildcard address so that
    // broadcasts arrive too.
    const auto bind = options_.discovery_bind.empty() ? address : asio::ip::make_address_v4(options_.discovery_bind);
    i.udp_socket.emplace(i.strand);
    i.udp_socket->open(udp::v4());
    i.udp_socket->set_option(asio::socket_base::reuse_address(true));
    i.udp_socket->set_option(asio::socket_base::broadcast(true));
    i.udp_socket->bind(udp::endpoint(bind, zovid::DISCOVERY_PORT));
  }
  auto listen = [&](std::optional<tcp::acceptor>& a, std::uint16_t port) {
    a.emplace(i.strand);
    a->open(tcp::v4());
    a->set_option(asio::socket_base::reuse_address(true));
    a->bind(tcp::endpoint(address, port));
    a->listen();
  };
  if (options_.control) listen(i.control_acceptor, 12813);
  if (options_.data) {
    listen(i.data_acceptor, 12811);
    // Set on the listening socket, so that the accepted one starts with it.
    if (options_.data_read_limit) i.data_acceptor->set_option(asio::socket_base::receive_buffer_size(4096));
  }
  auto spawn = [&](asio::awaitable<void> a) {
    // An exception that ends a loop lands in this empty handler and is dropped; the other loops go
    // on.
    asio::co_spawn(i.strand, std::move(a), [](std::exception_ptr) {});
  };
  if (i.udp_socket) spawn(i.discovery_loop());
  if (i.control_acceptor) spawn(i.control_accept());
  if (i.data_acceptor) spawn(i.data_accept());
}

// Must not be called on the strand: the posted close could not run while the caller waits, and the
// full 2 seconds would pass. The promise is shared because the post may still run after the wait
// has given up.
void ZovidMachine::stop() {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  asio::post(impl_->strand, [impl = impl_, done] {
    impl->close_all();
    done->set_value();
  });
  // A stopped executor never runs the post; the sockets then go with it.
  fut.wait_for(std::chrono::seconds(2));
}

std::size_t ZovidMachine::probes() const {
  std::lock_guard g(impl_->mu);
  return impl_->probes;
}
std::vector<udp::endpoint> ZovidMachine::probe_sources() const {
  std::lock_guard g(impl_->mu);
  return impl_->probe_sources;
}
std::vector<std::vector<std::uint8_t>> ZovidMachine::control_frames() const {
  std::lock_guard g(impl_->mu);
  return impl_->frames;
}
std::vector<SeenHeader> ZovidMachine::headers() const {
  std::lock_guard g(impl_->mu);
  return impl_->headers;
}
std::vector<SeenData> ZovidMachine::uploads() const {
  std::lock_guard g(impl_->mu);
  return impl_->uploads;
}
std::vector<std::uint16_t> ZovidMachine::control_peer_ports() const {
  std::lock_guard g(impl_->mu);
  return impl_->peer_ports;
}
std::size_t ZovidMachine::control_connections_closed() const {
  std::lock_guard g(impl_->mu);
  return impl_->closed;
}
std::size_t ZovidMachine::replies_sent() const {
  std::lock_guard g(impl_->mu);
  return impl_->replies;
}
std::size_t ZovidMachine::data_connections() const {
  std::lock_guard g(impl_->mu);
  return impl_->data_connections;
}
std::vector<std::string> ZovidMachine::violations() const {
  std::lock_guard g(impl_->mu);
  return impl_->violations;
}

bool ZovidMachine::wait_until(const std::function<bool(const ZovidMachine&)>& pred,
                              std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The generation is read before pred runs, so a note that lands during pred already differs
    // from seen and the wait returns at once; no wake-up is lost.
    std::uint64_t seen = 0;
    {
      std::lock_guard g(impl_->mu);
      seen = impl_->generation;
    }
    if (pred(*this)) return true;
    std::unique_lock g(impl_->mu);
    if (!impl_->cv.wait_until(g, deadline, [&] { return impl_->generation != seen; })) {
      // pred uses the getters, which lock mu, so it has to be released first. This last check
      // decides the result at the timeout.
      g.unlock();
      return pred(*this);
    }
  }
}

// Passing the previous result as h continues the hash, so data hashed in chunks gives the same
// value as in one piece. The product wraps modulo 2^64.
std::uint64_t ZovidMachine::fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace qvl::sim
