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
#include <thread>

#include "runtime/owned_io.hpp"
#include "runtime/utf8.hpp"
#include "sim/tosf_sha256.hpp"
#include "tosf_common.hpp"
#include "toolkit/big_endian.hpp"

namespace qvl::sim {

using tosk::Bytes;
using namespace tosf_detail;
using tcp = asio::ip::tcp;

struct TosfService::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(TosfServiceOptions o) : options(std::move(o)), acceptor(io) {}

  TosfServiceOptions options;
  runtime::OwnedIoContext io;  // its frames hold this Impl: see the destructor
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
    toolkit::put_u16(out, static_cast<std::uint16_t>(message.size()));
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
    const std::uint64_t size = toolkit::read_u64(size_bytes);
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
    toolkit::put_u64(head, options.announce_size.value_or(file->size()));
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
    const std::size_t length = toolkit::read_u16(std::span(head).subspan(5));
    Bytes path(length);
    if (length > 0) {
      if (auto [e2, n2] = co_await asio::async_read(socket, asio::buffer(path), as_tuple); e2) {
        t.violations.push_back("connection ended inside the path");
        self->finish(std::move(t));
        co_return;
      }
    }
    t.request.insert(t.request.end(), path.begin(), path.end());
    if (!runtime::is_valid_utf8(path)) t.violations.push_back("path is not UTF-8");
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
  // Connections and timers still waiting hold the Impl, which holds them.
  impl_->io.destroy_pending();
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

}  // namespace qvl::sim
