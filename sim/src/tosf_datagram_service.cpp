/*
 * Receives files over UDP and answers with acknowledgements and a result, bending its behaviour to
 * the options: dropped datagrams, stalls, late or excessive acks, noise. One thread runs the io
 * context and owns the socket and receivers; the mutex covers the statistics, which other threads
 * copy or wait on. A FileOpen creates the receiver, FileData advances it strictly in order, and
 * the last byte triggers the result. The receive coroutine holds the Impl that owns its context,
 * so the destructor must break that cycle.
 */
#include "sim/tosf_service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "runtime/owned_io.hpp"
#include "sim/tosf_sha256.hpp"
#include "tosf_common.hpp"

namespace qvl::sim {

using tosk::Bytes;
using namespace tosf_detail;
using udp = asio::ip::udp;

namespace {

// Equals 64 full payloads of 1200 bytes.
constexpr std::uint64_t WINDOW = 76800;
constexpr std::size_t PAYLOAD = 1200;

}  // namespace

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
    // Limits a gap to one ack; cleared when the missing datagram arrives.
    bool gap_acked = false;
    bool ack_pending = false;
    bool complete = false;
    asio::steady_timer ack_timer;
    Sha256 digest;
  };

  // Must stay ahead of rng, whose seed is read from it during construction.
  TosfDatagramOptions options;
  runtime::OwnedIoContext io;  // its frames hold this Impl: see the destructor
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

  // Acks are cumulative: the offset covers everything before it. An ack sent now also replaces a
  // delayed one.
  void ack(Receiver& r) {
    r.unacked = 0;
    r.ack_pending = false;
    r.ack_timer.cancel();
    send(r.peer, tosk::FileAck{r.open.id, r.expected});
  }

  void schedule_ack(const std::shared_ptr<Receiver>& r) {
    // A running timer is not restarted, so steady traffic cannot keep pushing the ack back.
    if (r->ack_pending) return;
    r->ack_pending = true;
    r->ack_timer.expires_after(options.ack_delay);
    r->ack_timer.async_wait([self = shared_from_this(), r](std::error_code ec) {
      // The flag is checked as well because cancelling cannot recall a handler that is already
      // queued.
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
      // The record is finished and waiters are woken before the result goes out, so a client
      // holding its result finds the transfer complete in stats().
      std::lock_guard g(mu);
      auto& seen = stats.transfers[r.open.id];
      seen.complete = true;
      seen.sha256 = to_hex(r.digest.finish());
    }
    cv.notify_all();
    send_result(r);
  }

  void violation(std::string text) {
    // Call without mu held. The cap keeps a misbehaving sender from growing the list without end.
    std::lock_guard g(mu);
    if (stats.violations.size() < 32) stats.violations.push_back(std::move(text));
  }

  void on_open(const tosk::FileOpen& o, const udp::endpoint& from) {
    // Empty for a new id. A repeated FileOpen finds the old receiver and is answered from its
    // current progress.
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
      // Limited to the file size: resuming at 5000 in a file of 3000 gives 3000, and the transfer
      // completes without data. The digest covers only bytes received from this offset on.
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
        // Repeating the result makes up for one that was lost on the way.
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

  // Violations are noted, but the datagram is still processed. Only data for an unknown id is
  // turned away.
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
      // Compared before highest moves on. Data lost below has already raised highest, so sending
      // it again counts as resent.
      if (d.offset + d.data.size() <= r->highest && !d.data.empty()) ++stats.resent;
      auto& seen = stats.transfers[d.id];
      if (!seen.first_offset) seen.first_offset = d.offset;
    }
    r->highest = std::max<std::uint64_t>(r->highest, d.offset + d.data.size());
    // The draw is below 1, so a loss of 0 drops nothing and 1 drops everything.
    if (unit(rng) < options.loss) {
      std::lock_guard g(mu);
      ++stats.lost;
      return;
    }
    if (r->complete) return send_result(*r);
    if (options.stall_after && d.offset >= *options.stall_after) return;
    // Covers old duplicates as well as gaps. If 1200 is expected and 2400 and 3600 arrive, only
    // the first is answered, with an ack at 1200.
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
    // Acks go out after ack_every datagrams, or after the delay when fewer arrive.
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
      // Some systems report an earlier send's failure on the next receive; that must not end the
      // loop.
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
  // Opened and bound before the thread starts, so endpoint() is valid once the constructor returns
  // and a failed bind throws with no thread to join.
  impl_->socket.open(udp::v4());
  std::error_code refused;  // a smaller buffer only means more loss
  impl_->socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), refused);
  impl_->socket.bind(udp::endpoint(asio::ip::make_address(o.address), o.port));
  asio::co_spawn(impl_->io, Impl::receive(impl_), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

TosfDatagramService::~TosfDatagramService() {
  // Posted because the socket and timers belong to the io thread. Stopping lets run() return, so
  // the join can finish.
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->socket.close(ignored);
    for (auto& [id, r] : impl->receivers) r->ack_timer.cancel();
    impl->io.stop();
  });
  impl_->thread.join();
  // Connections and timers still waiting hold the Impl, which holds them.
  impl_->io.destroy_pending();
}

udp::endpoint TosfDatagramService::endpoint() const { return impl_->socket.local_endpoint(); }

TosfDatagramStats TosfDatagramService::stats() const {
  std::lock_guard g(impl_->mu);
  return impl_->stats;
}

// Counts all transfers completed since the start, not just new ones, and returns false on timeout.
bool TosfDatagramService::wait_complete(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock g(impl_->mu);
  return impl_->cv.wait_for(g, timeout, [&] {
    std::size_t n = 0;
    for (auto& [id, t] : impl_->stats.transfers) n += t.complete ? 1 : 0;
    return n >= count;
  });
}

}  // namespace qvl::sim
