#include "sim/tosf_service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "sim/tosf_sha256.hpp"

namespace qvl::sim {

using tosk::Bytes;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {

constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::uint64_t WINDOW = 76800;
constexpr std::size_t PAYLOAD = 1200;

std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void put_be(Bytes& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(as_tuple);
}

}  // namespace

// ================================================================== TCP ====

struct TosfService::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(TosfServiceOptions o) : options(std::move(o)), acceptor(io) {}

  TosfServiceOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::unique_ptr<tcp::socket>> fillers;  // keep a hanging listener's queue full
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::shared_ptr<const Bytes>> files;  // shared, never copied per pull
  std::map<std::string, Bytes> pushed;
  std::vector<TosfTransfer> done;
  int accepted = 0;

  void finish(TosfTransfer t) {
    {
      std::lock_guard g(mu);
      done.push_back(std::move(t));
    }
    cv.notify_all();
  }

  // Reads until the client closes, counting bytes it should not have sent.
  static asio::awaitable<std::uint64_t> drain(tcp::socket& socket) {
    std::uint64_t n = 0;
    Bytes buffer(64 * 1024);
    for (;;) {
      auto [ec, got] = co_await socket.async_read_some(asio::buffer(buffer), as_tuple);
      if (ec) co_return n;
      n += got;
    }
  }

  static asio::awaitable<void> hold_open(tcp::socket& socket) {
    // A stalled peer: the connection stays open and nothing more moves,
    // neither read nor written, until the service goes.
    (void)socket;
    co_await sleep_for(std::chrono::hours(1));
  }

  asio::awaitable<bool> reply(tcp::socket& socket, std::uint8_t status, const Bytes& message) {
    if (options.reply_delay.count() > 0) co_await sleep_for(options.reply_delay);
    Bytes out{status};
    put_be(out, message.size(), 2);
    out.insert(out.end(), message.begin(), message.end());
    if (options.cut_reply) {
      (void)co_await asio::async_write(socket, asio::buffer(out.data(), 1), as_tuple);
      co_return false;
    }
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), as_tuple);
    (void)n;
    co_return !ec;
  }

  asio::awaitable<void> serve_push(tcp::socket& socket, TosfTransfer& t) {
    Bytes size_bytes(8);
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(size_bytes), as_tuple); ec) {
      t.violations.push_back("push request without its size");
      co_return;
    }
    t.request.insert(t.request.end(), size_bytes.begin(), size_bytes.end());
    const std::uint64_t size = be(size_bytes.data(), 8);
    t.size = size;
    Sha256 digest;
    Bytes content;
    Bytes buffer(1 << 20);  // large reads: the simulator must not be what limits a benchmark
    while (t.content_bytes < size) {
      std::uint64_t want = std::min<std::uint64_t>(buffer.size(), size - t.content_bytes);
      if (options.close_after) {
        if (t.content_bytes >= *options.close_after) co_return;
        want = std::min(want, *options.close_after - t.content_bytes);
      }
      if (options.stall_after) {
        if (t.content_bytes >= *options.stall_after) {
          co_await hold_open(socket);
          co_return;
        }
        want = std::min(want, *options.stall_after - t.content_bytes);
      }
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data(), static_cast<std::size_t>(want)), as_tuple);
      if (ec) {
        t.violations.push_back("connection ended after " + std::to_string(t.content_bytes) + " of " +
                               std::to_string(size) + " bytes");
        co_return;
      }
      if (options.digest) digest.update(std::span(buffer.data(), n));
      if (options.keep_pushed) content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      t.content_bytes += n;
    }
    if (options.digest) t.sha256 = to_hex(digest.finish());
    if (options.keep_pushed) {
      std::lock_guard g(mu);
      pushed[t.path] = std::move(content);
    }
    if (options.no_reply) {
      t.unexpected_bytes = co_await drain(socket);
      co_return;
    }
    if (!co_await reply(socket, options.status, options.message)) co_return;
    t.complete = true;
    t.unexpected_bytes = co_await drain(socket);
  }

  asio::awaitable<void> serve_pull(tcp::socket& socket, TosfTransfer& t) {
    std::shared_ptr<const Bytes> file;
    {
      std::lock_guard g(mu);
      if (auto it = files.find(t.path); it != files.end()) file = it->second;
    }
    if (options.no_reply) {
      t.unexpected_bytes = co_await drain(socket);
      co_return;
    }
    if (options.status != 0 || !file) {
      const Bytes message = file ? options.message : Bytes{'n', 'o', ' ', 'f', 'i', 'l', 'e'};
      if (co_await reply(socket, options.status != 0 ? options.status : 2, message)) t.complete = true;
      t.unexpected_bytes = co_await drain(socket);
      co_return;
    }
    const Bytes no_message;
    if (!co_await reply(socket, 0, no_message)) co_return;
    Bytes head;
    put_be(head, options.announce_size.value_or(file->size()), 8);
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), as_tuple); ec) co_return;
    const Bytes extra(options.extra_bytes, 0xEE);
    const std::size_t total = file->size() + extra.size();
    std::size_t sent = 0;
    while (sent < total) {
      std::size_t chunk = std::min<std::size_t>(4 << 20, total - sent);
      if (options.close_after) {
        if (sent >= *options.close_after) co_return;
        chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(*options.close_after - sent));
      }
      if (options.stall_after) {
        if (sent >= *options.stall_after) {
          co_await hold_open(socket);
          co_return;
        }
        chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(*options.stall_after - sent));
      }
      // The file's bytes, then the extra ones, never across the two in one write.
      const bool in_file = sent < file->size();
      if (in_file) chunk = std::min<std::size_t>(chunk, file->size() - sent);
      const std::uint8_t* from = in_file ? file->data() + sent : extra.data() + (sent - file->size());
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(from, chunk), as_tuple);
      if (ec) break;  // a client that has what it wants may close while extra bytes are on their way
      sent += n;
      t.content_bytes = std::min<std::uint64_t>(sent, file->size());
    }
    t.complete = t.content_bytes == file->size();
    t.unexpected_bytes = co_await drain(socket);
  }

  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    TosfTransfer t;
    Bytes head(7);
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(head), as_tuple);
    (void)n;
    if (ec) {
      t.violations.push_back("connection ended inside the request");
      self->finish(std::move(t));
      co_return;
    }
    t.request = head;
    if (!std::equal(head.begin(), head.begin() + 4, "TOSF")) t.violations.push_back("bad magic");
    t.op = head[4];
    const std::size_t length = static_cast<std::size_t>(be(head.data() + 5, 2));
    Bytes path(length);
    if (length > 0) {
      if (auto [e2, n2] = co_await asio::async_read(socket, asio::buffer(path), as_tuple); e2) {
        t.violations.push_back("connection ended inside the path");
        self->finish(std::move(t));
        co_return;
      }
    }
    t.request.insert(t.request.end(), path.begin(), path.end());
    if (!tosk::is_valid_utf8(path)) t.violations.push_back("path is not UTF-8");
    t.path.assign(path.begin(), path.end());
    if (!t.violations.empty()) {
      self->finish(std::move(t));
      co_return;
    }
    if (t.op == 1) {
      co_await self->serve_push(socket, t);
    } else if (t.op == 2) {
      co_await self->serve_pull(socket, t);
    } else {
      t.violations.push_back("unknown operation " + std::to_string(t.op));
    }
    if (t.unexpected_bytes > 0) t.violations.push_back("unexpected bytes from the client");
    self->finish(std::move(t));
  }

  static asio::awaitable<void> accept(std::shared_ptr<Impl> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(as_tuple);
      if (ec) co_return;
      {
        std::lock_guard g(self->mu);
        ++self->accepted;
      }
      asio::co_spawn(self->io, serve(self, std::move(socket)), asio::detached);
    }
  }
};

TosfService::TosfService(TosfServiceOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  auto& o = impl_->options;
  const tcp::endpoint at(asio::ip::make_address(o.address), o.port);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  if (o.hang_connect) {
    // A backlog of 0 holds one connection; with it taken, further SYNs are
    // dropped and connects hang until the client gives up.
    impl_->acceptor.listen(0);
    auto filler = std::make_unique<tcp::socket>(impl_->io);
    filler->connect(impl_->acceptor.local_endpoint());
    impl_->fillers.push_back(std::move(filler));
  } else {
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, Impl::accept(impl_), asio::detached);
  }
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

TosfService::~TosfService() {
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
    impl->fillers.clear();
    impl->io.stop();
  });
  impl_->thread.join();
}

tcp::endpoint TosfService::endpoint() const { return impl_->acceptor.local_endpoint(); }

void TosfService::put_file(const std::string& path, Bytes content) {
  std::lock_guard g(impl_->mu);
  impl_->files[path] = std::make_shared<const Bytes>(std::move(content));
}

std::optional<Bytes> TosfService::pushed(const std::string& path) const {
  std::lock_guard g(impl_->mu);
  auto it = impl_->pushed.find(path);
  if (it == impl_->pushed.end()) return std::nullopt;
  return it->second;
}

std::vector<TosfTransfer> TosfService::transfers() const {
  std::lock_guard g(impl_->mu);
  return impl_->done;
}

bool TosfService::wait_transfers(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock g(impl_->mu);
  return impl_->cv.wait_for(g, timeout, [&] { return impl_->done.size() >= count; });
}

int TosfService::accepted() const {
  std::lock_guard g(impl_->mu);
  return impl_->accepted;
}

// ============================================================ datagrams ====

struct TosfDatagramService::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(TosfDatagramOptions o) : options(std::move(o)), socket(io), rng(options.seed) {}

  // The receiving side of one transfer id; io thread only.
  struct Receiver {
    explicit Receiver(asio::io_context& io) : ack_timer(io) {}
    tosk::FileOpen open;
    udp::endpoint peer;
    std::uint64_t expected = 0;  // next in-order offset
    std::uint64_t highest = 0;   // end of the furthest datagram seen
    std::uint32_t unacked = 0;   // in-order datagrams since the last FileAck
    bool gap_acked = false;
    bool ack_pending = false;
    bool complete = false;
    asio::steady_timer ack_timer;
    Sha256 digest;
  };

  TosfDatagramOptions options;
  asio::io_context io;
  udp::socket socket;
  std::thread thread;
  std::map<std::uint32_t, std::shared_ptr<Receiver>> receivers;
  std::mt19937 rng;
  std::uniform_real_distribution<double> unit{0, 1};

  mutable std::mutex mu;
  std::condition_variable cv;
  TosfDatagramStats stats;

  void send(const udp::endpoint& to, const tosk::ToskMessage& m) {
    std::error_code ec;
    socket.send_to(asio::buffer(tosk::encode_tosk_message(m)), to, 0, ec);
  }

  void ack(Receiver& r) {
    r.unacked = 0;
    r.ack_pending = false;
    r.ack_timer.cancel();
    send(r.peer, tosk::FileAck{r.open.id, r.expected});
  }

  void schedule_ack(const std::shared_ptr<Receiver>& r) {
    if (r->ack_pending) return;
    r->ack_pending = true;
    r->ack_timer.expires_after(options.ack_delay);
    r->ack_timer.async_wait([self = shared_from_this(), r](std::error_code ec) {
      if (!ec && r->ack_pending) self->ack(*r);
    });
  }

  void send_result(Receiver& r) {
    if (!options.no_result) send(r.peer, tosk::FileResult{r.open.id, options.result_status, options.result_message});
  }

  void complete(Receiver& r) {
    r.complete = true;
    if (options.overshoot_ack > 0) {
      send(r.peer, tosk::FileAck{r.open.id, r.expected + options.overshoot_ack});
    } else {
      ack(r);
    }
    {
      std::lock_guard g(mu);
      auto& seen = stats.transfers[r.open.id];
      seen.complete = true;
      seen.sha256 = to_hex(r.digest.finish());
    }
    cv.notify_all();
    send_result(r);
  }

  void violation(std::string text) {
    std::lock_guard g(mu);
    if (stats.violations.size() < 32) stats.violations.push_back(std::move(text));
  }

  void on_open(const tosk::FileOpen& o, const udp::endpoint& from) {
    auto& slot = receivers[o.id];
    {
      std::lock_guard g(mu);
      stats.file_opens.push_back(std::chrono::steady_clock::now());
      stats.opens.push_back(o);
      if (!slot) stats.transfers[o.id].open = o;
    }
    if (!slot) {
      slot = std::make_shared<Receiver>(io);
      slot->open = o;
      slot->expected = std::min(options.resume_at, o.size);
      slot->highest = slot->expected;
    } else if (slot->open.size != o.size || slot->open.path != o.path) {
      violation("FileOpen of a known transfer id with another size or path");
    }
    auto& r = *slot;
    r.peer = from;
    if (options.noise) {
      send(from, tosk::FileAck{o.id + 1, o.size});
      std::error_code ec;
      const Bytes junk{'T', 'O', 'S', 'K', 99, 1, 2, 3};
      socket.send_to(asio::buffer(junk), from, 0, ec);
    }
    switch (options.open_answer) {
      case TosfDatagramOptions::OpenAnswer::Nothing: return;
      case TosfDatagramOptions::OpenAnswer::Result:
        send(from, tosk::FileResult{o.id, options.result_status, options.result_message});
        return;
      case TosfDatagramOptions::OpenAnswer::Ack:
        if (r.complete) {
          send_result(r);
        } else if (r.expected >= o.size) {
          complete(r);
        } else {
          ack(r);
        }
        return;
    }
  }

  void on_data(const tosk::FileData& d) {
    auto it = receivers.find(d.id);
    if (it == receivers.end()) return violation("FileData of a transfer without FileOpen");
    auto r = it->second;
    if (d.data.size() > PAYLOAD) violation("FileData payload over 1200 bytes");
    if (d.offset + d.data.size() > r->open.size) violation("FileData beyond the announced size");
    // The sender may be at most one window past what it has been told.
    if (d.offset >= r->expected + WINDOW) violation("FileData beyond the send window");
    {
      std::lock_guard g(mu);
      ++stats.data_datagrams;
      stats.data_bytes += d.data.size();
      if (d.offset + d.data.size() <= r->highest && !d.data.empty()) ++stats.resent;
      auto& seen = stats.transfers[d.id];
      if (!seen.first_offset) seen.first_offset = d.offset;
    }
    r->highest = std::max<std::uint64_t>(r->highest, d.offset + d.data.size());
    if (unit(rng) < options.loss) {
      std::lock_guard g(mu);
      ++stats.lost;
      return;
    }
    if (r->complete) return send_result(*r);
    if (options.stall_after && d.offset >= *options.stall_after) return;
    if (d.offset != r->expected) {
      // Out of order: say once where we are, then wait for the resend.
      if (!r->gap_acked) {
        r->gap_acked = true;
        ack(*r);
      }
      return;
    }
    r->gap_acked = false;
    r->expected += d.data.size();
    r->digest.update(d.data);
    {
      std::lock_guard g(mu);
      auto& seen = stats.transfers[d.id];
      seen.acked = r->expected;
      if (options.keep_data) seen.content.insert(seen.content.end(), d.data.begin(), d.data.end());
    }
    if (r->expected == r->open.size) return complete(*r);
    if (++r->unacked >= options.ack_every) {
      ack(*r);
    } else {
      schedule_ack(r);
    }
  }

  static asio::awaitable<void> receive(std::shared_ptr<Impl> self) {
    Bytes buffer(64 * 1024);
    udp::endpoint from;
    for (;;) {
      auto [ec, n] = co_await self->socket.async_receive_from(asio::buffer(buffer), from, as_tuple);
      if (ec == asio::error::operation_aborted || !self->socket.is_open()) co_return;
      if (ec) continue;
      auto message = tosk::decode_tosk_message(tosk::ByteView(buffer.data(), n));
      if (!message) continue;
      if (auto* o = std::get_if<tosk::FileOpen>(&*message)) {
        self->on_open(*o, from);
      } else if (auto* d = std::get_if<tosk::FileData>(&*message)) {
        self->on_data(*d);
      }
    }
  }
};

TosfDatagramService::TosfDatagramService(TosfDatagramOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  auto& o = impl_->options;
  impl_->socket.open(udp::v4());
  std::error_code refused;  // a smaller buffer only means more loss
  impl_->socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), refused);
  impl_->socket.bind(udp::endpoint(asio::ip::make_address(o.address), o.port));
  asio::co_spawn(impl_->io, Impl::receive(impl_), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

TosfDatagramService::~TosfDatagramService() {
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->socket.close(ignored);
    for (auto& [id, r] : impl->receivers) r->ack_timer.cancel();
    impl->io.stop();
  });
  impl_->thread.join();
}

udp::endpoint TosfDatagramService::endpoint() const { return impl_->socket.local_endpoint(); }

TosfDatagramStats TosfDatagramService::stats() const {
  std::lock_guard g(impl_->mu);
  return impl_->stats;
}

bool TosfDatagramService::wait_complete(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock g(impl_->mu);
  return impl_->cv.wait_for(g, timeout, [&] {
    std::size_t n = 0;
    for (auto& [id, t] : impl_->stats.transfers) n += t.complete ? 1 : 0;
    return n >= count;
  });
}

}  // namespace qvl::sim
