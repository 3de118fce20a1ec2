// The screen stream on loopback through a lossy link: the simulated
// controller loses, holds back (reorders) and duplicates fragment datagrams,
// resends on Nack and restarts at a key frame on request; the plug-in
// receives, reassembles and forwards "video-frame" to a fake page. Per loss
// level: pictures sent and frames forwarded, Nacks and fragments resent,
// key-frame requests and recoveries (a key frame forwarded after a request),
// frames forwarded out of order (must be 0), and resident memory before,
// every minute while streaming, and after.
//
//   screen_loss_soak [seconds per level, default 20] [loss=P ...] [record]
//     600 seconds: the 10-minute run; loss=P runs only the levels named
//     (0, 5, 20); "record": the fake page keeps every event, as unit tests
//     have it
//
// Levels: 0 %, 5 % and 20 % loss, each with 5 % reordering and 5 %
// duplication. A 10 s clip at 30 fps is played over and over for the time
// asked (key-frame restarts skip pictures, so a lossy level plays more of it).
// Addresses 127.0.96.11 to 127.0.96.13. Exits 1 when a level forwards
// nothing after its first seconds or forwards out of order.


#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "process_stats.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/tosk_controller.hpp"
#include "tosk/client.hpp"
#include "tosk/plugin.hpp"

namespace {

using namespace qvl;
using namespace std::chrono_literals;
using Clock = sim::SimClock;

constexpr double kClipSeconds = 10;
constexpr unsigned kFps = 30;

struct Forwarded {
  std::uint64_t pts;
  bool keyframe;
  Clock::time_point at;
};

struct Level {
  double loss;
  const char* address;
};

// Datagrams the system dropped for a full receive buffer on our socket
// connected to `peer` (the "drops" column of /proc/net/udp), or -1.
long udp_drops_from(const asio::ip::udp::endpoint& peer) {
  char want[32];
  const auto a = peer.address().to_v4().to_bytes();
  // The kernel prints the address as a host-order word: little-endian here.
  std::snprintf(want, sizeof want, "%02X%02X%02X%02X:%04X", a[3], a[2], a[1], a[0], peer.port());
  std::ifstream in("/proc/net/udp");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> col;
    for (std::string c; f >> c;) col.push_back(c);
    if (col.size() >= 13 && col[2] == want) return std::strtol(col[12].c_str(), nullptr, 10);
  }
  return -1;
}

int run_level(const Level& level, const std::vector<sim::Bytes>& clip, unsigned loops, bool page_records) {
  // The fake page keeps no record of the frames unless asked: at 4 Mbit/s
  // ten minutes of them would be the largest thing in the process.
  shell::testing::FakeHostOptions page;
  page.record_events = page_records;
  shell::testing::FakeHost host(shell::Builder().plugin(tosk::make_plugin()), shell::testing::FakeHost::test_context(),
                                page);
  // Frames forwarded are counted as they come; only key frames are kept
  // (one in 60), so the bench's own record stays small for ten minutes.
  std::mutex mu;
  Clock::time_point start;
  std::size_t forwarded = 0, out_of_order = 0;
  std::optional<Forwarded> last;
  std::vector<Forwarded> keyframes;
  std::vector<std::size_t> per_minute;  // pictures forwarded per minute: shows when a stream went bad
  std::string ended = "(none)";
  host.app().listen("video-ended", [&](std::string_view payload) {
    std::lock_guard g(mu);
    ended = std::string(payload);
  });
  host.app().listen("video-frame", [&](std::string_view payload) {
    const auto now = Clock::now();
    if (payload.find("\"is_config\":false") == std::string_view::npos) return;
    const auto pts = std::strtoull(payload.data() + payload.find(':') + 1, nullptr, 10);
    const bool key = payload.find("\"keyframe\":true") != std::string_view::npos;
    std::lock_guard g(mu);
    ++forwarded;
    if (last && pts <= last->pts) ++out_of_order;
    last = Forwarded{pts, key, now};
    if (key) keyframes.push_back(*last);
    const auto minute = static_cast<std::size_t>(std::chrono::duration<double>(now - start).count() / 60);
    if (per_minute.size() <= minute) per_minute.resize(minute + 1);
    ++per_minute[minute];
  });

  sim::ToskControllerOptions o;
  o.address = level.address;
  o.stream = clip;
  o.fps = kFps;
  o.loops = loops * 2;
  o.play_seconds = kClipSeconds * loops;
  o.fragment_size = 1200;
  o.loss = level.loss;
  o.reorder = 0.05;
  o.duplicate = 0.05;
  o.seed = 7;

  const long rss_before = bench::rss_kib();
  {
    std::lock_guard g(mu);
    start = Clock::now();
  }
  std::size_t pictures = 0, resent = 0, restarts = 0, sent_record = 0;
  std::vector<Clock::time_point> key_requests;
  std::size_t nacks = 0;
  long drops = -1;
  std::optional<std::pair<Clock::time_point, std::uint32_t>> first_nack;
  std::vector<long> rss_per_minute;  // while streaming
  long rss_streamed = -1;            // disconnected, the controller still up
  {
    sim::ToskController controller(o);
    auto state = host.app().state<tosk::ToskState>();
    auto connected = asio::co_spawn(host.app().executor(),
                                    tosk::connect_device(host.app(), state, controller.address_text(), state->order.take()),
                                    asio::use_future)
                         .get();
    if (!connected) {
      std::printf("loss %4.0f %%  connect failed: %s\n", level.loss * 100, connected.error().c_str());
      return 1;
    }
    // The controller's record of what it received is taken in and counted
    // every minute, so only the product's memory is left to grow.
    auto harvest = [&] {
      for (auto& d : controller.take_received()) {
        if (!d.message) continue;
        if (std::holds_alternative<tosk::KeyframeRequest>(*d.message)) key_requests.push_back(d.at);
        if (auto* nack = std::get_if<tosk::Nack>(&*d.message)) {
          if (nacks++ == 0) first_nack.emplace(d.at, nack->id);
        }
      }
    };
    const auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kClipSeconds * loops * 2 + 30));
    while (!controller.wait_stream_done(60s) && Clock::now() < limit) {
      harvest();
      rss_per_minute.push_back(bench::rss_kib());
    }
    std::this_thread::sleep_for(500ms);  // the last frames reach the page
    drops = udp_drops_from(controller.endpoint());
    asio::co_spawn(host.app().executor(), tosk::disconnect_device(state, state->order.take()), asio::use_future).get();
    rss_streamed = bench::rss_kib();
    const auto sent = controller.sent_messages();
    for (auto& m : sent) pictures += m.nal_type == 1 || m.nal_type == 5;
    sent_record = sent.size() * sizeof(sim::SentMessage);
    resent = controller.resent_fragments();
    restarts = controller.keyframe_restarts();
    harvest();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long rss_after = bench::rss_kib();

  std::lock_guard g(mu);
  // A recovery: the first key frame forwarded after one or more requests.
  std::size_t recoveries = 0;
  std::size_t next_request = 0;
  for (const auto& k : keyframes) {
    bool asked = false;
    while (next_request < key_requests.size() && key_requests[next_request] < k.at) {
      asked = true;
      ++next_request;
    }
    recoveries += asked;
  }
  auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
  std::string timeline, rss_timeline;
  for (auto n : per_minute) timeline += " " + std::to_string(n);
  for (auto r : rss_per_minute) rss_timeline += " " + std::to_string(r);
  std::printf("loss %4.0f %%  forwarded per minute:%s; first Nack at %.1f s (id %u)\n", level.loss * 100,
              timeline.c_str(), first_nack ? since(first_nack->first) : -1.0, first_nack ? first_nack->second : 0u);
  std::printf("loss %4.0f %%  first key-frame request at %.1f s, last frame forwarded at %.1f s, video-ended %s\n",
              level.loss * 100, key_requests.empty() ? -1.0 : since(key_requests.front()),
              last ? since(last->at) : -1.0, ended.c_str());
  std::printf("loss %4.0f %%  rss per minute (KiB):%s; disconnected %ld; records of the bench %zu KiB and of the "
              "controller's sent pictures %zu KiB\n",
              level.loss * 100, rss_timeline.c_str(), rss_streamed,
              (keyframes.capacity() * sizeof(Forwarded) + key_requests.capacity() * sizeof(Clock::time_point)) / 1024,
              sent_record / 1024);
  std::printf("loss %4.0f %%  %6.1f s  pictures sent %6zu  forwarded %6zu (%5.1f %%)  nacks %6zu  resent %7zu  "
              "key-frame requests %5zu  restarts %5zu  recoveries %5zu  out of order %zu  socket drops %ld  "
              "rss %ld -> %ld KiB\n",
              level.loss * 100, seconds, pictures, forwarded,
              pictures ? 100.0 * static_cast<double>(forwarded) / static_cast<double>(pictures) : 0.0, nacks,
              resent, key_requests.size(), restarts, recoveries, out_of_order, drops, rss_before, rss_after);
  return forwarded == 0 || out_of_order ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  bool page_records = false;
  std::vector<double> only;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "record")
      page_records = true;
    else if (a.rfind("loss=", 0) == 0)
      only.push_back(std::atof(a.c_str() + 5) / 100);
  }
  const unsigned loops = std::max(1u, static_cast<unsigned>(std::lround(seconds / kClipSeconds)));
  sim::H264Options h;
  h.fps = kFps;
  h.seconds = kClipSeconds;
  h.bitrate_kbps = 4000;
  h.gop = 60;
  std::string error;
  auto messages = sim::make_h264_messages(h, error);
  if (!messages) {
    std::fprintf(stderr, "no stream: %s\n", error.c_str());
    return 1;
  }
  const auto clip = std::move(*messages);
  std::printf("stream: 1080x1920, %u fps, 4 Mbit/s, key frame every 2 s, %.0f s clip x %u, 1200-byte fragments; "
              "5 %% reordered, 5 %% duplicated\n",
              kFps, kClipSeconds, loops);
  int failures = 0;
  for (const Level& level : {Level{0.0, "127.0.96.11"}, Level{0.05, "127.0.96.12"}, Level{0.20, "127.0.96.13"}}) {
    if (!only.empty() && std::none_of(only.begin(), only.end(), [&](double l) { return std::abs(l - level.loss) < 1e-9; }))
      continue;
    try {
      failures += run_level(level, clip, loops, page_records);
    } catch (const std::exception& e) {
      std::printf("loss %4.0f %%  run failed: %s\n", level.loss * 100, e.what());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
