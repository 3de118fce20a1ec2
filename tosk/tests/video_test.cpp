// The screen stream end to end: a real ffmpeg-made H.264 stream from the
// simulated controller, through the receive loop and the forwarder, to the
// page's "video-frame" and "video-ended" events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link_fixture.hpp"
#include "platform/process.hpp"
#include "platform/os_error.hpp"
#include "sim/tosk_controller_stream.hpp"
#include "tosk/frame.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;

// One stream for the video cases of a run, made in this test's own temp dir
// (only when a video case runs: the other cases of this binary need none).
struct StreamEnvironment {
  static inline std::filesystem::path dir;
  static inline std::vector<Bytes> messages;
  static inline std::string error;

  static void make() {
    if (!sim::ffmpeg_available()) {
      error = "ffmpeg cannot be run here";
      return;
    }
    dir = std::filesystem::temp_directory_path() / ("tosk-video-" + std::to_string(platform::process_id()));
    std::filesystem::create_directories(dir);
    sim::H264Options o;
    o.width = 540;
    o.height = 960;
    o.fps = 30;
    o.seconds = 3;
    o.gop = 30;
    auto bytes = sim::make_h264_bytes(dir / "stream.h264", o, error);
    if (!bytes) return;
    messages = sim::split_annex_b(*bytes);
  }
  static void remove() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

class VideoTest : public LinkTest {
 protected:
  static void SetUpTestSuite() { StreamEnvironment::make(); }
  static void TearDownTestSuite() { StreamEnvironment::remove(); }

  void SetUp() override {
    if (!StreamEnvironment::error.empty()) GTEST_SKIP() << "no ffmpeg stream: " << StreamEnvironment::error;
  }

  sim::ToskControllerOptions stream_options() {
    sim::ToskControllerOptions o;
    o.width = 540;
    o.height = 960;
    o.stream = StreamEnvironment::messages;
    o.fps = 60;
    return o;
  }

  // Waits for "video-ended" and returns every event up to it.
  std::vector<shell::testing::PageEvent> events_until_ended(std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::size_t n = 1;
    for (;;) {
      auto events = host->wait_events(n, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
      if (!events.empty() && events.back().event == "video-ended") return events;
      if (events.size() < n || std::chrono::steady_clock::now() >= end) return events;
      n = events.size() + 1;
    }
  }

  // What the page should see for the whole stream without loss.
  static std::vector<screenkit::VideoFrame> expected_frames() {
    FrameSorter sorter;
    std::vector<screenkit::VideoFrame> out;
    for (auto m : StreamEnvironment::messages) {
      auto s = sorter.sort(m);
      if (s.config) out.push_back(*s.config);
      if (s.frame) out.push_back(*s.frame);
    }
    return out;
  }

  static screenkit::VideoFrame frame_of(const shell::testing::PageEvent& e) {
    return screenkit::VideoFrame{toolkit::testing::base64_bytes(e.payload["data"].get<std::string>()),
                                 e.payload["pts"].get<std::uint64_t>(), e.payload["is_config"].get<bool>(),
                                 e.payload["keyframe"].get<bool>()};
  }
};

// Without loss every frame arrives once and in order, also when a fragment
// is far longer than 2048 bytes; "video-ended" follows the last of them.
TEST_F(VideoTest, CleanLinkDeliversEveryFrameOnceInOrderThenEnds) {
  for (std::size_t fragment_size : {std::size_t{1200}, std::size_t{9000}}) {
    SCOPED_TRACE("fragment size " + std::to_string(fragment_size));
    host = std::make_unique<shell::testing::FakeHost>(shell::Builder().plugin(make_plugin()));
    auto o = stream_options();
    o.fragment_size = fragment_size;
    auto sim = controller("127.0.0.31", o);
    ASSERT_TRUE(connect(sim->address_text()).ok);
    ASSERT_TRUE(sim->wait_stream_done(20s));
    const auto want = expected_frames();
    auto events = host->wait_events(want.size(), 20s);
    ASSERT_EQ(events.size(), want.size());
    EXPECT_EQ(sim->keyframe_restarts(), 0u);
    EXPECT_EQ(count_of<Nack>(sim->received()), 0u);

    // The controller goes away: its port answers our next heartbeat with a
    // refusal, which ends the receive loop.
    sim.reset();
    events = events_until_ended();
    ASSERT_EQ(events.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(events[i].event, "video-frame") << i;
      ASSERT_EQ(frame_of(events[i]), want[i]) << "event " << i;
    }
    EXPECT_EQ(events.back().payload,
              nlohmann::json({{"logcat", "recv hatası: " + platform::os_error_text(
                                                                 std::error_code(asio::error::connection_refused))}}));
    call("disconnect_device");
  }
}

// With 5 % loss, reordering and some duplicates the joined frames still
// decode without an error from the first complete key frame on.
TEST_F(VideoTest, LossyLinkStillDecodesCleanly) {
  auto o = stream_options();
  o.loss = 0.05;
  o.reorder = 0.05;
  o.duplicate = 0.02;
  o.seed = 42;
  auto sim = controller("127.0.0.32", o);
  ASSERT_TRUE(connect(sim->address_text()).ok);
  ASSERT_TRUE(sim->wait_stream_done(30s));
  std::size_t slices_sent = 0;
  for (auto& m : sim->sent_messages()) slices_sent += m.nal_type == 1 || m.nal_type == 5;
  EXPECT_GT(sim->resent_fragments(), 0u);
  // The last repairs: wait until the link asks for nothing more but heartbeats.
  ASSERT_TRUE(sim->wait_received(
      [](auto& got) {
        std::size_t beats = 0;
        for (auto it = got.rbegin(); it != got.rend() && it->message && std::holds_alternative<Heartbeat>(*it->message); ++it)
          ++beats;
        return beats >= 2;
      },
      10s));
  sim.reset();
  auto events = events_until_ended(30s);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().event, "video-ended");

  Bytes joined;
  bool started = false;
  std::uint64_t last_pts = 0;
  std::size_t frames = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    auto f = frame_of(events[i]);
    EXPECT_GE(f.pts, last_pts);
    last_pts = f.pts;
    frames += !f.is_config;
    // Start at a parameter-set block that holds an SPS and is followed by a key frame.
    if (!started && f.is_config && i + 1 < events.size() - 1 && frame_of(events[i + 1]).keyframe) {
      for (auto& m : sim::split_annex_b(f.data)) started = started || sim::nal_type(m) == 7;
    }
    if (started) joined.insert(joined.end(), f.data.begin(), f.data.end());
  }
  ASSERT_TRUE(started);
  // Repairs bring back nearly everything.
  EXPECT_GE(frames * 10, slices_sent * 9) << frames << " of " << slices_sent;
  const auto file = StreamEnvironment::dir / "lossy.h264";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(joined.data()),
                                              static_cast<std::streamsize>(joined.size()));
  std::string errors;
  EXPECT_TRUE(sim::ffmpeg_decodes_cleanly(file, &errors)) << errors;
}

// An ended link's tasks stop at once, even in the middle of repairs: nothing
// reaches the controller after its Disconnect and no "video-ended" comes.
TEST_F(VideoTest, DisconnectMidStreamStopsEverything) {
  auto o = stream_options();
  o.loss = 0.2;  // keeps Nacks and key-frame requests going
  o.seed = 7;
  auto sim = controller("127.0.0.33", o);
  ASSERT_TRUE(connect(sim->address_text()).ok);
  ASSERT_TRUE(wait_count<Nack>(*sim, 5, 10s));
  ASSERT_TRUE(call("disconnect_device").ok);
  ASSERT_TRUE(wait_count<Disconnect>(*sim, 1));
  const auto bye = sim->received_of<Disconnect>()[0].first;
  EXPECT_FALSE(sim->wait_received([&](auto& got) { return got.back().at > bye; }, 700ms));
  for (auto& e : host->events()) EXPECT_NE(e.event, "video-ended");
}

}  // namespace
}  // namespace qvl::tosk
