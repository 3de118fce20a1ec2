// The VNC path on loopback: a scripted RFB server sends ZRLE rectangles,
// the client's session decodes them and hands them to a sink that writes
// each as the "image-event" JSON, as the application's sink does before the
// bridge. Each figure is printed beside its baseline, measured in the same
// run:
//   - a full 1024 x 640 screen and a 64 x 64 tile, server write to the
//     event's JSON written (p50, p99), beside the server's write alone;
//   - tile updates per second;
//   - the ImageData JSON writer in MB/s beside memcpy;
//   - CPU and heap allocations of an idle session (static screen) beside none;
//   - resident memory at the start and end of a stream of tiles.
//
//   vnc_bench [seconds of tile stream for the memory figure, default 20]

#include "process_stats.hpp"
#include "app/core/events.hpp"
#include "vnc/client.hpp"

#include "runtime/runtime.hpp"

#include "rfb_peer.hpp"
#include "zrle_encode.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>

// Every heap allocation of the process, counted.
namespace {
std::atomic<std::uint64_t> allocations{0};
}
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qvl::bench::cpu_seconds;
using qvl::bench::percentile;
using qvl::bench::rss_kib;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qvl::vnc::Bytes;
using namespace qvl::vnc::testing;

struct Percentiles {
  double p50, p99;
};
Percentiles percentiles(const std::vector<double>& v) { return {percentile(v, 0.5), percentile(v, 0.99)}; }

// What the server is told to write, in order.
class Outbox {
 public:
  void push(Bytes b) {
    std::lock_guard g(mu_);
    q_.push_back(std::move(b));
    cv_.notify_one();
  }
  std::optional<Bytes> pop() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !q_.empty(); });
    auto b = std::move(q_.front());
    q_.pop_front();
    if (b.empty()) return std::nullopt;
    return b;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> q_;
};

// One update of one ZRLE rectangle of noisy pixels (raw tiles), on the
// connection's deflate stream.
Bytes update(Deflater& z, std::mt19937& rng, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
  Bytes tiles;
  for (int ty = 0; ty < h; ty += 64)
    for (int tx = 0; tx < w; tx += 64) {
      const int n = std::min(64, w - tx) * std::min(64, h - ty);
      tiles.push_back(0);
      for (int i = 0; i < n * 3; ++i) tiles.push_back(static_cast<std::uint8_t>(rng() & 0xF0));
    }
  const Bytes chunk = z.chunk(tiles);
  Bytes m = update_header(1);
  for (const Bytes& part : {rect_header(x, y, w, h, qvl::vnc::ENCODING_ZRLE),
                            be32_bytes(static_cast<std::uint32_t>(chunk.size())), chunk})
    m.insert(m.end(), part.begin(), part.end());
  return m;
}

// Writes each rectangle as the event's JSON and notes when it was done.
class TimingSink : public qvl::vnc::Sink {
 public:
  asio::awaitable<void> image(qvl::app::ImageData image) override {
    qvl::app::ImageEvent e{std::move(image)};
    const auto size = qvl::app::to_json(e).size();
    std::lock_guard g(mu_);
    ++count_;
    last_size_ = size;
    cv_.notify_all();
    co_return;
  }
  void ended() override {}
  // Waits until `n` rectangles were written; their last JSON size.
  std::size_t wait(std::size_t n) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 30s, [&] { return count_ >= n; });
    return last_size_;
  }
  std::size_t count() {
    std::lock_guard g(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0, last_size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int stream_seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Outbox outbox;
  ScriptedPeer peer(
      [&](PeerConn& c) {
        serve_handshake(c, {.width = 1024, .height = 640});
        while (auto b = outbox.pop()) c.write(*b);
      },
      "127.0.0.99", 5900);
  qvl::runtime::Runtime rt(4);
  qvl::runtime::Mutex<qvl::runtime::Receiver<qvl::app::PointerEvent>> input;
  auto [tx, rx] = qvl::runtime::make_bounded_queue<qvl::app::PointerEvent>(4096);
  *input.try_lock().value() = std::move(rx);
  auto client = std::make_shared<qvl::vnc::Client>(rt.executor(), "");
  try {
    asio::co_spawn(rt.executor(), client->open("127.0.0.99", "5900"), asio::use_future).get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open: %s\n", e.what());
    return 1;
  }
  auto sink = std::make_shared<TimingSink>();
  client->start(sink, std::move(input.try_lock().value()));
  Deflater z;
  std::mt19937 rng(7);

  // Server write to JSON written, beside the server's write alone (the
  // update handed to the socket).
  auto latency = [&](std::uint16_t w, std::uint16_t h, int reps, std::size_t& json_size, Percentiles& write_only) {
    std::vector<double> ms, wr;
    for (int i = 0; i < reps; ++i) {
      Bytes m = update(z, rng, 0, 0, w, h);
      const auto before = sink->count();
      const auto t0 = Clock::now();
      outbox.push(std::move(m));
      json_size = sink->wait(before + 1);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // The same bytes over a bare loopback pair, read whole.
    asio::io_context io;
    asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket a(io), b(io);
    a.connect(acc.local_endpoint());
    acc.accept(b);
    Deflater other;  // the session's stream must not move on
    for (int i = 0; i < reps; ++i) {
      Bytes m = update(other, rng, 0, 0, w, h);
      Bytes got(m.size());
      const auto t0 = Clock::now();
      std::thread writer([&] { asio::write(a, asio::buffer(m)); });
      asio::read(b, asio::buffer(got));
      writer.join();
      wr.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    write_only = percentiles(wr);
    return percentiles(ms);
  };

  std::size_t full_json = 0, tile_json = 0;
  Percentiles full_wire{}, tile_wire{};
  const auto full = latency(1024, 640, 30, full_json, full_wire);
  std::printf("full screen 1024x640 (%.1f MB JSON): p50 %.1f ms, p99 %.1f ms | the bytes over loopback alone: p50 %.1f ms, p99 %.1f ms\n",
              static_cast<double>(full_json) / 1e6, full.p50, full.p99, full_wire.p50, full_wire.p99);
  const auto tile = latency(64, 64, 300, tile_json, tile_wire);
  std::printf("tile 64x64 (%.1f KB JSON): p50 %.2f ms, p99 %.2f ms | the bytes over loopback alone: p50 %.2f ms, p99 %.2f ms\n",
              static_cast<double>(tile_json) / 1e3, tile.p50, tile.p99, tile_wire.p50, tile_wire.p99);

  // Updates per second: tiles back to back for two seconds, at most 8 ahead.
  {
    const auto before = sink->count();
    const auto t0 = Clock::now();
    std::size_t sent = 0;
    while (Clock::now() - t0 < 2s) {
      outbox.push(update(z, rng, static_cast<std::uint16_t>((sent % 16) * 64), 0, 64, 64));
      ++sent;
      if (sent > 8) sink->wait(before + sent - 8);
    }
    sink->wait(before + sent);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("64x64 tile updates: %.0f /s (encoding them on the server side included)\n",
                static_cast<double>(sink->count() - before) / secs);
  }

  // The JSON writer beside memcpy, on a full screen of pixels.
  {
    qvl::app::ImageEvent e{qvl::app::ImageData{{0, 0, 1024, 640}, Bytes(1024 * 640 * 4)}};
    for (std::size_t i = 0; i < e.data.data.size(); ++i) e.data.data[i] = static_cast<std::uint8_t>(i * 31);
    const int reps = 20;
    std::size_t out_size = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) out_size = qvl::app::to_json(e).size();
    const double writer = static_cast<double>(out_size) * reps / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    std::vector<char> a(out_size, 'x'), b(out_size);
    t0 = Clock::now();
    for (int i = 0; i < reps; ++i) {
      std::memcpy(b.data(), a.data(), a.size());
      a[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i) + 1];
    }
    const double copy = static_cast<double>(out_size) * reps / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    std::printf("ImageData JSON writer: %.0f MB/s of JSON | memcpy: %.0f MB/s\n", writer, copy);
  }

  // An idle session: a static screen, refresh requests only.
  {
    const double c0 = cpu_seconds();
    const auto a0 = allocations.load();
    std::this_thread::sleep_for(3s);
    const double idle = (cpu_seconds() - c0) / 3.0 * 100.0;
    const double allocs = static_cast<double>(allocations.load() - a0) / 3.0;
    std::printf("idle session CPU: %.2f %% of one core, %.1f heap allocations/s (about %.0f refresh requests/s) | "
                "baseline (nothing running): 0 %%, 0 allocations\n",
                idle, allocs, 1000.0 / static_cast<double>(qvl::vnc::REFRESH_INTERVAL.count()));
  }

  // Memory over a stream of tiles.
  {
    const long start = rss_kib();
    const auto t0 = Clock::now();
    std::size_t sent = 0;
    const auto before = sink->count();
    while (Clock::now() - t0 < std::chrono::seconds(stream_seconds)) {
      outbox.push(update(z, rng, static_cast<std::uint16_t>((sent % 16) * 64), 64, 64, 64));
      ++sent;
      if (sent > 8) sink->wait(before + sent - 8);
    }
    std::printf("resident memory over %d s of tiles: %ld KiB at the start, %ld KiB at the end\n", stream_seconds, start,
                rss_kib());
  }
  outbox.push({});
  client->stop();
  peer.join();
  return 0;
}
