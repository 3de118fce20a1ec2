#include "sim/tosk_controller.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace qvl::sim {

using tosk::Bytes;
using tosk::ToskMessage;
using udp = asio::ip::udp;

struct ToskController::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(ToskControllerOptions o) : options(std::move(o)), socket(io), stream_timer(io), rng(options.seed) {}

  ToskControllerOptions options;
  asio::io_context io;
  udp::socket socket;
  asio::steady_timer stream_timer;
  std::thread thread;

  // Touched on the io thread only.
  // The link that said Hello last: the stream and every answer go there,
  // not to another socket of the application that sends to this port (the
  // laser's serial relay tries SerialOpen here).
  std::optional<udp::endpoint> peer;
  std::mt19937 rng;
  std::uniform_real_distribution<double> unit{0, 1};
  std::map<std::uint32_t, Bytes> history;  // recent streamed messages by id
  std::uint32_t next_id = 0;
  bool streaming = false;
  bool stream_started = false;
  bool streamer_running = false;
  bool played_out = false;
  bool restart_wanted = false;
  bool keyframe_wanted = false;
  bool heartbeat_sent_first = false;
  std::optional<Bytes> held_back;

  mutable std::mutex mu;
  std::condition_variable cv;
  DatagramLog<ReceivedDatagram> log;
  std::vector<SentMessage> sent;
  std::size_t resent = 0;
  std::size_t lost = 0;
  std::size_t restarts = 0;
  std::size_t hellos = 0;
  bool silent = false;
  bool done = false;

  bool is_silent() {
    std::lock_guard g(mu);
    return silent;
  }

  void send_now(const Bytes& datagram) {
    if (!peer || is_silent()) return;
    std::error_code ec;
    socket.send_to(asio::buffer(datagram), *peer, 0, ec);
  }

  // One fragment datagram through the fault model.
  void send_fragment(Bytes datagram) {
    if (unit(rng) < options.loss) {
      std::lock_guard g(mu);
      ++lost;
      return;
    }
    if (held_back) {
      send_now(datagram);
      send_now(*held_back);
      held_back.reset();
    } else if (unit(rng) < options.reorder) {
      held_back = std::move(datagram);
      return;
    } else {
      send_now(datagram);
    }
    if (unit(rng) < options.duplicate) send_now(datagram);
  }

  void flush_held_back() {
    if (held_back) send_now(*held_back);
    held_back.reset();
  }

  std::uint16_t fragment_count(const Bytes& m) const {
    const std::size_t n = (m.size() + options.fragment_size - 1) / options.fragment_size;
    return static_cast<std::uint16_t>(n == 0 ? 1 : n);
  }

  Bytes fragment(std::uint32_t id, const Bytes& m, std::uint16_t index) const {
    const std::uint16_t count = fragment_count(m);
    const std::size_t begin = std::size_t{index} * options.fragment_size;
    const std::size_t end = std::min(m.size(), begin + options.fragment_size);
    tosk::VideoFragment f{id, index, count, Bytes(m.begin() + static_cast<std::ptrdiff_t>(std::min(begin, m.size())),
                                                  m.begin() + static_cast<std::ptrdiff_t>(end))};
    return tosk::encode_tosk_message(f);
  }

  void stream_message(const Bytes& m, std::size_t position, unsigned loop) {
    const std::uint32_t id = next_id++;
    history[id] = m;
    while (history.size() > 2048) history.erase(history.begin());
    const std::uint16_t count = fragment_count(m);
    for (std::uint16_t i = 0; i < count; ++i) send_fragment(fragment(id, m, i));
    std::lock_guard g(mu);
    sent.push_back({id, nal_type(m), SimClock::now(), position, loop});
  }

  void resend(const tosk::Nack& nack) {
    auto it = history.find(nack.id);
    if (it == history.end()) return;
    const std::uint16_t count = fragment_count(it->second);
    std::vector<std::uint16_t> indexes = nack.indexes;
    if (indexes.empty()) {
      for (std::uint16_t i = 0; i < count; ++i) indexes.push_back(i);
    }
    for (auto i : indexes) {
      if (i >= count) continue;
      send_fragment(fragment(nack.id, it->second, i));
      std::lock_guard g(mu);
      ++resent;
    }
    flush_held_back();
  }

  void on_datagram(const Bytes& bytes, const udp::endpoint& from) {
    auto message = tosk::decode_tosk_message(bytes);
    log.add({SimClock::now(), bytes, message});
    if (!message) return;
    if (std::holds_alternative<tosk::Hello>(*message)) {
      peer = from;
      if (is_silent()) return;
      switch (options.hello_reply) {
        case ToskControllerOptions::HelloReply::Nothing: return;
        case ToskControllerOptions::HelloReply::HeartbeatFirst:
          if (!heartbeat_sent_first) {
            heartbeat_sent_first = true;
            send_now(tosk::encode_tosk_message(tosk::Heartbeat{}));
            return;
          }
          break;
        case ToskControllerOptions::HelloReply::Config: break;
      }
      send_now(tosk::encode_tosk_message(tosk::Config{options.width, options.height}));
      {
        std::lock_guard g(mu);
        ++hellos;
      }
      if (!stream_started) {
        stream_started = true;
        start_streamer();
      } else if (!streaming && !done_by_play()) {
        // A new session after a Disconnect: the stream again, from its start,
        // also when the old session's streamer has not seen its end yet.
        if (streamer_running) {
          streaming = true;
          restart_wanted = true;
        } else {
          start_streamer();
        }
      }
    } else if (auto* nack = std::get_if<tosk::Nack>(&*message)) {
      if (options.honour_nack && !is_silent()) resend(*nack);
    } else if (std::holds_alternative<tosk::KeyframeRequest>(*message)) {
      if (options.honour_keyframe_request) keyframe_wanted = true;
    } else if (std::holds_alternative<tosk::Disconnect>(*message)) {
      streaming = false;
    }
  }

  void start_streamer() {
    streaming = true;
    streamer_running = true;
    {
      std::lock_guard g(mu);
      done = false;
    }
    asio::co_spawn(io, streamer(shared_from_this()), asio::detached);
  }

  // The stream played to its end (its loops, its time): no session gets more.
  bool done_by_play() const { return played_out; }

  // Pictures at the stream's rate; parameter sets go out with the picture
  // that follows them, and all slices of a picture in the same period. A
  // key-frame request moves on to the next group that starts with parameter
  // sets (a recorded stream cannot make a new IDR).
  static asio::awaitable<void> streamer(std::shared_ptr<Impl> self) {
    const auto& stream = self->options.stream;
    auto& timer = self->stream_timer;
    const auto period = std::chrono::duration_cast<SimClock::duration>(std::chrono::duration<double>(1.0 / self->options.fps));
    auto next = SimClock::now();
    // The time limit as a count of picture periods.
    const auto periods = self->options.play_seconds > 0
                             ? static_cast<std::uint64_t>(std::llround(self->options.play_seconds * self->options.fps))
                             : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t period_count = 0;
    std::size_t pos = 0;
    unsigned loop = 0;
    while (!stream.empty() && loop < self->options.loops && self->streaming && period_count++ < periods) {
      if (self->restart_wanted) {
        self->restart_wanted = false;
        self->keyframe_wanted = false;
        pos = 0;
      }
      if (self->keyframe_wanted) {
        self->keyframe_wanted = false;
        std::size_t k = pos;
        while (k < stream.size() && nal_type(stream[k]) != 7) ++k;
        if (k == stream.size() && self->options.restart_from_top && pos > 0) {
          k = 0;
          ++loop;  // a new play of the stream, as at its end
        }
        if (k < stream.size()) {
          pos = k;
          std::lock_guard g(self->mu);
          ++self->restarts;
        }
      }
      for (const std::size_t end = picture_end(stream, pos); pos < end; ++pos) self->stream_message(stream[pos], pos, loop);
      self->flush_held_back();
      if (pos == stream.size()) {
        pos = 0;
        ++loop;
      }
      next += period;
      timer.expires_at(next);
      co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    self->streamer_running = false;
    if (self->streaming) self->played_out = true;  // ended by its loops or its time, not by a Disconnect
    {
      std::lock_guard g(self->mu);
      self->done = true;
    }
    self->cv.notify_all();
  }
};

ToskController::ToskController(ToskControllerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  auto& s = impl_->socket;
  s.open(udp::v4());
  s.set_option(asio::socket_base::send_buffer_size(4 << 20));
  s.set_option(asio::socket_base::receive_buffer_size(4 << 20));
  s.bind(udp::endpoint(asio::ip::make_address_v4(impl_->options.address), impl_->options.port));
  impl_->next_id = impl_->options.first_id;
  asio::co_spawn(impl_->io,
                 read_datagrams(s,
                                [impl = impl_](Bytes bytes, const udp::endpoint& from) {
                                  impl->on_datagram(bytes, from);
                                }),
                 asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

ToskController::~ToskController() {
  // Ends the reader and the streamer; the thread's run() returns when both
  // have gone.
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->streaming = false;
    impl->socket.close(ignored);
    impl->stream_timer.cancel();
  });
  impl_->thread.join();
}

udp::endpoint ToskController::endpoint() const { return impl_->socket.local_endpoint(); }

std::string ToskController::address_text() const { return sim::address_text(endpoint()); }

DatagramLog<ReceivedDatagram>& ToskController::log() const { return impl_->log; }

void ToskController::send_raw(tosk::Bytes datagram) {
  asio::post(impl_->io, [impl = impl_, d = std::move(datagram)] { impl->send_now(d); });
}

void ToskController::go_silent() {
  std::lock_guard g(impl_->mu);
  impl_->silent = true;
}

bool ToskController::wait_stream_done(std::chrono::milliseconds timeout) {
  std::unique_lock g(impl_->mu);
  return impl_->cv.wait_for(g, timeout, [&] { return impl_->done; });
}

std::vector<SentMessage> ToskController::sent_messages() const {
  std::lock_guard g(impl_->mu);
  return impl_->sent;
}

std::size_t ToskController::resent_fragments() const {
  std::lock_guard g(impl_->mu);
  return impl_->resent;
}

std::size_t ToskController::lost_fragments() const {
  std::lock_guard g(impl_->mu);
  return impl_->lost;
}

std::size_t ToskController::keyframe_restarts() const {
  std::lock_guard g(impl_->mu);
  return impl_->restarts;
}

std::size_t ToskController::hellos_answered() const {
  std::lock_guard g(impl_->mu);
  return impl_->hellos;
}

}  // namespace qvl::sim
