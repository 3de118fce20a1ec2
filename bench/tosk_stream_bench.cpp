// The screen stream end to end on loopback: the simulated controller sends
// 1080 x 1920 H.264 at 60 fps and about 8 Mbit/s; the plug-in receives,
// reassembles, sorts and emits "video-frame" through a fake page host.
// Figures: latency from a frame's last fragment leaving the controller to its
// event reaching the page bridge (p50, p99, max), frames lost, the kernel's
// UDP receive-buffer drops (counted machine-wide), and CPU per MB. Beside them, the same stream
// read by a bare socket reader that only counts bytes.
//
//   tosk_stream_bench [seconds of stream, default 5] [loops, default 2]

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <asio/ip/udp.hpp>

#include "process_stats.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/tosk_controller.hpp"
#include "tosk/client.hpp"
#include "tosk/plugin.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace {

using qvl::bench::cpu_seconds;
using qvl::bench::load_average;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The kernel's count of UDP datagrams dropped for a full receive buffer.
long udp_receive_buffer_errors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::istringstream h(header), v(values);
    std::string name, value;
    while (h >> name && v >> value) {
      if (name == "RcvbufErrors") return std::stol(value);
    }
  }
  return -1;
}

// Rank round(p * (n - 1)), as this benchmark has always counted (the others
// take bench::percentile's floor(p * n)).
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

std::size_t slices_of(const std::vector<qvl::sim::SentMessage>& sent) {
  std::size_t n = 0;
  for (auto& m : sent) n += m.nal_type == 1 || m.nal_type == 5;
  return n;
}

qvl::sim::ToskControllerOptions options(const std::vector<qvl::sim::Bytes>& stream, unsigned loops, const char* address) {
  qvl::sim::ToskControllerOptions o;
  o.address = address;
  o.stream = stream;
  o.fps = 60;
  o.loops = loops;
  o.fragment_size = 1200;
  return o;
}

struct Run {
  double seconds = 0, cpu = 0, megabytes = 0;
  long drops = 0;
  std::size_t frames_sent = 0, frames_seen = 0;
  std::vector<double> latency_ms;
};

void print(const char* name, const Run& r, const char* until = "event hand-over") {
  std::printf("%-22s frames %zu/%zu  wire %.1f MB in %.1f s (%.2f Mbit/s)  cpu %.3f s = %.1f ms/MB  kernel drops %ld\n",
              name, r.frames_seen, r.frames_sent, r.megabytes, r.seconds, r.megabytes * 8 / r.seconds, r.cpu,
              1000 * r.cpu / r.megabytes, r.drops);
  if (!r.latency_ms.empty()) {
    std::printf("%-22s latency last fragment -> %s: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", "", until,
                percentile(r.latency_ms, 0.5), percentile(r.latency_ms, 0.99),
                *std::max_element(r.latency_ms.begin(), r.latency_ms.end()));
  }
}

// The controller streaming into a socket that only counts what it reads.
Run bare_reader(const std::vector<qvl::sim::Bytes>& stream, unsigned loops) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  socket.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  Run r;
  const long drops = udp_receive_buffer_errors();
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bytes{0};
  // When the last missing fragment of each message id arrived.
  std::map<std::uint32_t, std::pair<std::uint16_t, Clock::time_point>> whole;
  std::vector<qvl::sim::SentMessage> sent;
  {
    qvl::sim::ToskController sim(options(stream, loops, "127.0.0.51"));
    socket.send_to(asio::buffer(qvl::tosk::encode_tosk_message(qvl::tosk::Hello{"tr"})), sim.endpoint());
    std::thread reader([&] {
      std::vector<std::uint8_t> buf(65536);
      socket.non_blocking(true);
      while (!stop) {
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::error_code ec;
        for (auto n = socket.receive(asio::buffer(buf), 0, ec); !ec; n = socket.receive(asio::buffer(buf), 0, ec)) {
          bytes += n;
          auto f = qvl::tosk::peek_video_fragment(qvl::tosk::ByteView(buf.data(), n));
          if (!f) continue;
          auto& [got, at] = whole[f->id];
          if (++got == f->count) at = Clock::now();
        }
      }
    });
    sim.wait_stream_done(10min);
    stop = true;
    reader.join();
    sent = sim.sent_messages();
    r.frames_sent = slices_of(sent);
  }
  for (auto& m : sent) {
    if (m.nal_type != 1 && m.nal_type != 5) continue;
    auto it = whole.find(m.id);
    if (it == whole.end() || it->second.second == Clock::time_point{}) continue;
    ++r.frames_seen;
    r.latency_ms.push_back(std::chrono::duration<double, std::milli>(it->second.second - m.last_fragment_at).count());
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = cpu_seconds() - cpu;
  r.drops = udp_receive_buffer_errors() - drops;
  r.megabytes = static_cast<double>(bytes.load()) / 1e6;
  return r;
}

// With a page: the fake page host takes every event (fetches, parses and
// acknowledges it), so its pace back-pressures the stream. Without one, the
// events end at the back end's hand-over, which isolates our own part.
Run plug_in(const std::vector<qvl::sim::Bytes>& stream, unsigned loops, bool with_page, const char* address) {
  qvl::shell::testing::FakeHostOptions host_options;
  host_options.create_main_window = with_page;
  qvl::shell::testing::FakeHost host(qvl::shell::Builder().plugin(qvl::tosk::make_plugin()),
                                     qvl::shell::testing::FakeHost::test_context(), host_options);
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, Clock::time_point>> handed;  // pts of frames, when handed over
  std::atomic<std::uint64_t> bytes{0};
  host.app().listen("video-frame", [&](std::string_view payload) {
    const auto now = Clock::now();
    if (payload.find("\"is_config\":false") == std::string_view::npos) return;
    const auto pts = std::strtoull(payload.data() + payload.find(':') + 1, nullptr, 10);
    std::lock_guard g(mu);
    handed.emplace_back(pts, now);
  });
  Run r;
  const long drops = udp_receive_buffer_errors();
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  std::vector<qvl::sim::SentMessage> sent;
  {
    qvl::sim::ToskController sim(options(stream, loops, address));
    // The command bodies directly: without a window there is no page to call them.
    auto state = host.app().state<qvl::tosk::ToskState>();
    auto connected = asio::co_spawn(host.app().executor(),
                                    qvl::tosk::connect_device(host.app(), state, sim.address_text(), state->order.take()), asio::use_future)
                         .get();
    if (!connected) {
      std::fprintf(stderr, "connect failed: %s\n", connected.error().c_str());
      std::exit(1);
    }
    sim.wait_stream_done(10min);
    sent = sim.sent_messages();
    r.frames_sent = slices_of(sent);
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
      {
        std::lock_guard g(mu);
        if (handed.size() >= r.frames_sent) break;
      }
      if (with_page) {
        host.wait_events(host.events().size() + 1, 100ms);
      } else {
        std::this_thread::sleep_for(10ms);  // nothing to await without a page
      }
    }
    asio::co_spawn(host.app().executor(), qvl::tosk::disconnect_device(state, state->order.take()), asio::use_future).get();
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = cpu_seconds() - cpu;
  r.drops = udp_receive_buffer_errors() - drops;
  for (auto& m : stream) bytes += m.size();
  r.megabytes = static_cast<double>(bytes.load()) * loops / 1e6;

  // The k-th frame event belongs to the k-th picture the controller sent.
  std::vector<Clock::time_point> picture_sent;
  for (auto& m : sent) {
    if (m.nal_type == 1 || m.nal_type == 5) picture_sent.push_back(m.last_fragment_at);
  }
  std::lock_guard g(mu);
  r.frames_seen = handed.size();
  for (auto& [pts, at] : handed) {
    if (pts >= 1 && pts <= picture_sent.size()) {
      r.latency_ms.push_back(std::chrono::duration<double, std::milli>(at - picture_sent[pts - 1]).count());
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const unsigned loops = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2;
  qvl::sim::H264Options o;
  o.fps = 60;
  o.seconds = seconds;
  o.bitrate_kbps = 8000;
  o.gop = 60;
  std::string error;
  auto messages = qvl::sim::make_h264_messages(o, error);
  if (!messages) {
    std::fprintf(stderr, "no stream: %s\n", error.c_str());
    return 1;
  }
  auto stream = std::move(*messages);
  std::printf("stream: 1080x1920, 60 fps, %.0f s x %u, 8 Mbit/s target, 1200-byte fragments\n", seconds, loops);
  std::printf("load average at start: %s\n", load_average().c_str());
  print("bare socket reader", bare_reader(stream, loops), "whole message read");
  print("plug-in, no window", plug_in(stream, loops, false, "127.0.0.52"));
  print("plug-in to fake page", plug_in(stream, loops, true, "127.0.0.53"));
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
