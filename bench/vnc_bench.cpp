// The VNC path end to end on loopback: a scripted RFB server sends ZRLE
// rectangles, start_vnc's session decodes them and emits "image-event"
// through the fake page host. Each figure is printed beside its baseline,
// measured in the same run:
//   - a full 1024 x 640 screen and a 64 x 64 tile, server write to page
//     event (p50, p99), beside the bridge's own time for a payload of that
//     size (an event of the same JSON length sent through emit_stream);
//   - tile updates per second;
//   - the ImageData JSON writer in MB/s beside memcpy;
//   - CPU of an idle session (static screen) beside none;
//   - resident memory at the start and end of a stream of tiles.
//
//   vnc_bench [seconds of tile stream for the memory figure, default 20]

#include "app/events.hpp"
#include "app/lib.hpp"
#include "app/vnc_commands.hpp"

#include "../src/vnc/tests/rfb_peer.hpp"
#include "../src/vnc/tests/zrle_encode.hpp"

#include "shell/testing/fake_host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qvl::vnc::Bytes;
using namespace qvl::vnc::testing;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Percentiles {
  double p50, p99;
};
Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.5), at(0.99)};
}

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

std::size_t count(qvl::shell::testing::FakeHost& host, const std::string& name) {
  std::size_t n = 0;
  for (auto& e : host.events()) n += e.event == name;
  return n;
}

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
  auto host = qvl::shell::testing::FakeHost(qvl::app::make_builder(
      std::make_shared<qvl::app::BindingsBuilder>(qvl::app::make_bindings_builder()), qvl::app::build_command_table()));
  auto answer = host.call("start_vnc", {{"ip", "127.0.0.99"}});
  if (!answer.ok) {
    std::fprintf(stderr, "start_vnc: %s\n", answer.error.c_str());
    return 1;
  }
  Deflater z;
  std::mt19937 rng(7);

  auto latency = [&](std::uint16_t w, std::uint16_t h, int reps, std::size_t& json_size) {
    std::vector<double> ms;
    for (int i = 0; i < reps; ++i) {
      Bytes m = update(z, rng, 0, 0, w, h);
      const auto before = host.events().size();
      const auto t0 = Clock::now();
      outbox.push(std::move(m));
      auto ev = host.wait_events(before + 1, 20s);
      if (ev.size() <= before) {
        std::fprintf(stderr, "no image event came\n");
        std::exit(1);
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      json_size = ev.back().payload.dump().size();
    }
    return percentiles(ms);
  };
  // The bridge alone: an event of the same JSON size through emit_stream.
  auto bridge = [&](std::size_t json_size, int reps) {
    std::vector<double> ms;
    std::string payload = "[" + std::string(json_size - 2, '1') + "]";
    for (std::size_t i = 2; i + 1 < payload.size(); i += 4) payload[i] = ',';
    payload.back() = ']';
    if (payload[payload.size() - 2] == ',') payload[payload.size() - 2] = '1';
    for (int i = 0; i < reps; ++i) {
      const auto before = host.events().size();
      const auto t0 = Clock::now();
      auto f = asio::co_spawn(host.app().executor(), host.app().emit_stream("bench-baseline", payload), asio::use_future);
      host.wait_events(before + 1, 20s);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      f.get();
    }
    return percentiles(ms);
  };

  std::size_t full_json = 0, tile_json = 0;
  const auto full = latency(1024, 640, 10, full_json);
  const auto full_bridge = bridge(full_json, 10);
  std::printf("full screen 1024x640 (%.1f MB JSON): p50 %.1f ms, p99 %.1f ms | bridge alone: p50 %.1f ms, p99 %.1f ms\n",
              static_cast<double>(full_json) / 1e6, full.p50, full.p99, full_bridge.p50, full_bridge.p99);
  const auto tile = latency(64, 64, 200, tile_json);
  const auto tile_bridge = bridge(tile_json, 200);
  std::printf("tile 64x64 (%.1f KB JSON): p50 %.2f ms, p99 %.2f ms | bridge alone: p50 %.2f ms, p99 %.2f ms\n",
              static_cast<double>(tile_json) / 1e3, tile.p50, tile.p99, tile_bridge.p50, tile_bridge.p99);

  // Updates per second: tiles back to back for two seconds.
  {
    const auto before = count(host, "image-event");
    const auto t0 = Clock::now();
    int sent = 0;
    while (Clock::now() - t0 < 2s) {
      outbox.push(update(z, rng, static_cast<std::uint16_t>((sent % 16) * 64), 0, 64, 64));
      ++sent;
      while (static_cast<int>(count(host, "image-event") - before) < sent - 8) std::this_thread::sleep_for(100us);
    }
    host.wait_events(host.events().size() + 0, 1s);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("64x64 tile updates: %.0f /s\n", static_cast<double>(count(host, "image-event") - before) / secs);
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
    std::this_thread::sleep_for(3s);
    const double idle = (cpu_seconds() - c0) / 3.0 * 100.0;
    std::printf("idle session CPU: %.2f %% of one core | baseline (nothing running): 0 %%\n", idle);
  }

  // Memory over a stream of tiles.
  {
    const long start = rss_kib();
    const auto t0 = Clock::now();
    int sent = 0;
    const auto before = count(host, "image-event");
    while (Clock::now() - t0 < std::chrono::seconds(stream_seconds)) {
      outbox.push(update(z, rng, static_cast<std::uint16_t>((sent % 16) * 64), 64, 64, 64));
      ++sent;
      while (static_cast<int>(count(host, "image-event") - before) < sent - 8) std::this_thread::sleep_for(1ms);
    }
    std::printf("resident memory over %d s of tiles: %ld KiB at the start, %ld KiB at the end\n", stream_seconds, start,
                rss_kib());
  }
  outbox.push({});
  qvl::app::AppState& s = *host.app().state<qvl::app::AppState>();
  (*s.vnc_client->try_lock().value())->stop();
  peer.join();
  return 0;
}
