// Plug-in "remote" on loopback against the simulated mirroring server:
//  1. launcher write -> "video-frame" at the page bridge, p50/p99, for a
//     1080 x 1920 stream at 60 fps, beside a bare TCP reader of the same
//     stream (write -> packet read);
//  2. input: invoke -> bytes at the control socket;
//  3. a 64 MiB update_service through the page intake: time and peak RSS,
//     beside a plain 64 MiB copy.
// Figures only; nothing here is a pass or fail.

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.hpp"
#include "remote/plugin.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/mirror_server.hpp"

namespace {

using qvl::bench::max_rss_kib;
using qvl::bench::percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 60 fps, a key frame a second; sizes of a 1080 x 1920 screen at ~8 Mbit/s.
qvl::sim::MirrorScript stream_script(unsigned frames) {
  // Frame i sits at index i of the packet list and carries pts i, because packet 0 is the 40-byte
  // lead-in. stream_latency depends on this when it uses a received pts as an index into the send
  // times.
  qvl::sim::MirrorScript s;
  s.packets.push_back({0, true, false, qvl::sim::Bytes(40, 1), std::nullopt});
  for (unsigned i = 1; i <= frames; ++i) {
    const bool key = i % 60 == 1;
    // Each 60 frames hold one of 120000 bytes and 59 of 16000, together 1064000 bytes or about 8.5
    // Mbit a second. Frames 1, 61, 121 and so on are the key frames.
    s.packets.push_back({i, false, key, qvl::sim::Bytes(key ? 120000 : 16000, static_cast<std::uint8_t>(i)), std::nullopt});
  }
  s.packet_gap = std::chrono::microseconds(16667);
  // Both readers need the stream to end: the plug-in run waits for "video-ended", and the bare
  // reader leaves its loop only on a read error.
  s.close_after_packets = true;
  return s;
}

// percentile sorts its own copy, so the samples keep their order here. With 600 of them p50 is
// index 300 and p99 index 594, the sixth largest. The maximum needs its own check, since
// max_element of an empty range must not be dereferenced.
void print_latency(const char* what, const std::vector<double>& ms) {
  std::printf("  %-36s %5zu frames  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", what, ms.size(), percentile(ms, 0.5),
              percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

void stream_latency(unsigned frames) {
  std::printf("launcher write -> event, 1080 x 1920 at 60 fps, %u frames\n", frames);
  qvl::shell::testing::FakeHost host(qvl::shell::Builder().plugin(qvl::remote::make_plugin()));
  {
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> seen;
    // Registered before connect_device, so the first frames are not missed. The time is taken
    // before the parsing and the lock, which therefore stay out of the latency.
    host.app().listen("video-frame", [&](std::string_view payload) {
      const auto now = Clock::now();
      // Takes the number after the first colon, so the pts must stay the first field of the
      // payload.
      const auto pts = std::strtoull(payload.data() + payload.find(':') + 1, nullptr, 10);
      std::lock_guard g(mu);
      seen.emplace_back(pts, now);
    });
    qvl::sim::MirrorServer server(host.app().executor(), {asio::ip::make_address("127.0.0.70"), 0}, stream_script(frames));
    auto answer = host.call("plugin:remote|connect_device", {{"serial", server.serial()}});
    if (!answer.ok) {
      std::fprintf(stderr, "connect failed: %s\n", answer.error.c_str());
      std::exit(1);
    }
    while (host.events().empty() || host.events().back().event != "video-ended") host.wait_events(host.events().size() + 1, 1s);
    const auto sent = server.packet_times();
    std::vector<double> ms;
    std::lock_guard g(mu);
    for (auto& [pts, at] : seen) {
      // Drops pts 0, the lead-in packet, and keeps the index inside the send times: 600 frames
      // give 601 entries, so 1 to 600 count.
      if (pts >= 1 && pts < sent.size()) ms.push_back(std::chrono::duration<double, std::milli>(at - sent[pts]).count());
    }
    print_latency("plug-in, event at the page bridge", ms);

    // Input: invoke -> the message whole at the control socket.
    qvl::sim::MirrorServer input_server(host.app().executor(), {asio::ip::make_address("127.0.0.71"), 0}, {});
    (void)host.call("plugin:remote|connect_device", {{"serial", input_server.serial()}});
    std::vector<double> input_ms;
    // One touch is in flight at a time: the next starts only when the server holds i + 1 messages,
    // so each invoke must yield a control message or the loop spins on.
    for (int i = 0; i < 300; ++i) {
      const auto start = Clock::now();
      host.invoke("plugin:remote|inject_touch", {{"action", 2}, {"x", i}, {"y", i}, {"screenW", 1080}, {"screenH", 1920}});
      while (input_server.control_messages().size() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
      input_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("  %-36s %5zu calls   p50 %7.3f ms  p99 %7.3f ms\n", "input, invoke -> control socket", input_ms.size(),
                percentile(input_ms, 0.5), percentile(input_ms, 0.99));
    (void)host.call("plugin:remote|disconnect_device");
  }

  // The same stream read by a bare blocking socket.
  qvl::sim::MirrorServer server(host.app().executor(), {asio::ip::make_address("127.0.0.72"), 0}, stream_script(frames));
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect(server.endpoint());
  s.set_option(asio::ip::tcp::no_delay(true));
  // These 77 bytes come before the first packet header. They are read and dropped, or the loop
  // would take its 12-byte headers from the wrong offset.
  std::vector<std::uint8_t> buf(77);
  asio::read(s, asio::buffer(buf));
  std::vector<std::pair<std::uint64_t, Clock::time_point>> read_at;
  std::error_code ec;
  for (;;) {
    std::uint8_t header[12];
    asio::read(s, asio::buffer(header), ec);
    if (ec) break;
    std::uint64_t pts = 0;
    for (int i = 0; i < 8; ++i) pts = (pts << 8) | header[i];
    // Big-endian, like the pts: bytes 00 01 D4 C0 give 120000. The buffer keeps its capacity when
    // it shrinks, so later frames of that size or less allocate nothing.
    const std::uint32_t size = (std::uint32_t{header[8]} << 24) | (header[9] << 16) | (header[10] << 8) | header[11];
    buf.resize(size);
    asio::read(s, asio::buffer(buf), ec);
    if (ec) break;
    // Clears the top two bits, leaving a pts that can index the send times. The clock is read once
    // the whole payload is in.
    read_at.emplace_back(pts & ((1ull << 62) - 1), Clock::now());
  }
  const auto sent = server.packet_times();
  std::vector<double> ms;
  for (auto& [pts, at] : read_at) {
    if (pts >= 1 && pts < sent.size()) ms.push_back(std::chrono::duration<double, std::milli>(at - sent[pts]).count());
  }
  print_latency("baseline, bare TCP reader", ms);
}

void package_upload() {
  constexpr std::size_t size = 64 * 1024 * 1024;
  std::printf("update_service with a %zu-byte package through the page intake\n", size);
  qvl::shell::testing::FakeHost host(qvl::shell::Builder().plugin(qvl::remote::make_plugin()));
  qvl::sim::UpdaterService service(host.app().executor(), {asio::ip::make_address("127.0.0.73"), 0}, {});
  std::string text = R"({"kind":"invoke","id":777000,"cmd":"plugin:remote|update_service","args":{"serviceId":1,"host":"127.0.0.73","port":)" +
                     std::to_string(service.endpoint().port()) + R"(,"jarData":[)";
  // An element takes at most three digits and a comma, so four bytes each suffice. Growing the
  // string by reallocation would raise the peak before the measurement.
  text.reserve(text.size() + size * 4 + 8);
  for (std::size_t i = 0; i < size; ++i) {
    text += std::to_string((i * 31) % 256);
    text += ',';
  }
  text.back() = ']';
  text += "}}";
  const double text_mib = static_cast<double>(text.size()) / (1 << 20);
  // Peak memory never falls, so this reading already includes the message text, and the difference
  // shows only what the intake adds above it.
  const long rss_before = max_rss_kib();
  const auto start = Clock::now();
  host.post_raw(std::move(text));
  auto answer = host.wait_answer(777000, 120s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long rss_after = max_rss_kib();
  std::printf("  plug-in: %s in %.2f s, peak RSS +%.1f MiB over the %.1f MiB message text (%.2f x the package)\n",
              answer.ok ? "answered" : answer.error.c_str(), seconds, static_cast<double>(rss_after - rss_before) / 1024,
              text_mib, static_cast<double>(rss_after - rss_before) * 1024 / size);

  // Baseline: the package copied once.
  std::vector<std::uint8_t> a(size, 7);
  // The peak left by the upload still stands, so a copy that fits below it adds 0 here.
  const long copy_before = max_rss_kib();
  const auto copy_start = Clock::now();
  std::vector<std::uint8_t> b(a);
  const double copy_seconds = std::chrono::duration<double>(Clock::now() - copy_start).count();
  std::printf("  baseline: a 64 MiB copy in %.3f s, peak RSS +%.1f MiB (byte %u)\n", copy_seconds,
              static_cast<double>(max_rss_kib() - copy_before) / 1024, b[size / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  // The upload runs first so that the stream run cannot lift the peak beforehand and hide part of
  // its growth.
  if (which == "all" || which == "upload") package_upload();
  if (which == "all" || which == "stream") stream_latency(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 600);
  return 0;
}
