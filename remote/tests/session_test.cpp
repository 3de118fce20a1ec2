// connect_device, the session tasks and disconnect_device against the
// simulated mirroring server.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "remote/control.hpp"
#include "remote/session.hpp"
#include "shell/bridge.hpp"
#include "sim/tosk_controller_stream.hpp"
#include "toolkit/testing/base64_bytes.hpp"

namespace qvl::remote {
namespace {

using sim::MirrorPacket;
using sim::MirrorScript;

sim::Bytes text_bytes(const std::string& s) { return sim::Bytes(s.begin(), s.end()); }

MirrorPacket packet(std::uint64_t pts, bool config, bool key, const std::string& payload) {
  return MirrorPacket{pts, config, key, text_bytes(payload), std::nullopt};
}

class SessionTest : public RemoteTest {};

// The handshake's DeviceInfo, one event per packet with its own bytes and
// flags, no event for an empty packet, then one "video-ended" with the
// reader's end text; the optional keys change nothing on the wire.
TEST_F(SessionTest, StreamsEachPacketAsOneEventThenEndsOnce) {
  MirrorScript script;
  script.name_field = sim::mirror_name_field("Panel1");
  script.codec = {0x61, 0x76, 0x31, 0x00};
  script.width = 800;
  script.height = 480;
  script.packets = {packet(5, true, true, "config"), packet(6, false, false, ""), packet(7, false, false, "delta"),
                    packet(8, false, true, "key")};
  script.close_after_packets = true;
  auto peer = server(script);

  auto answer = call("connect_device", {{"serial", peer->serial()}, {"maxSize", 1024}, {"maxFps", 60},
                                        {"videoBitRate", 8000000}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, nlohmann::json::parse(R"({"device_name":"Panel1","width":800,"height":480,"codec":"av1"})"));

  auto events = host->wait_events(4);
  ASSERT_EQ(events.size(), 4u);
  struct Want {
    std::uint64_t pts;
    bool config, key;
    std::string data;
  };
  const std::vector<Want> want = {{5, true, true, "config"}, {7, false, false, "delta"}, {8, false, true, "key"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(events[i].event, "video-frame");
    EXPECT_EQ(events[i].payload["pts"], want[i].pts);
    EXPECT_EQ(events[i].payload["is_config"], want[i].config);
    EXPECT_EQ(events[i].payload["keyframe"], want[i].key);
    const auto data = toolkit::testing::base64_bytes(events[i].payload["data"].get<std::string>());
    EXPECT_EQ(std::string(data.begin(), data.end()), want[i].data);
  }
  EXPECT_EQ(events[3].event, "video-ended");
  EXPECT_EQ(events[3].payload.dump(), R"({"logcat":"PTS okuma hatası: early eof"})");
  ASSERT_TRUE(eventually([&] { return forwarder_finished(); }));
  EXPECT_EQ(host->events().size(), 4u);  // once

  // Without the optional keys: the same bytes on both connections (nothing
  // is sent on the control connection, and the launcher reads nothing).
  auto again = connect(peer->serial());
  ASSERT_TRUE(again.ok) << again.error;
  ASSERT_TRUE(eventually([&] { return peer->controls() == 2; }));
  ASSERT_TRUE(call("disconnect_device").ok);
  ASSERT_TRUE(eventually([&] { return peer->live_controls() == 0; }));
  const auto streams = peer->control_streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_TRUE(peer->violations().empty());
}

TEST_F(SessionTest, HandshakeFaultsAnswerTheirTexts) {
  MirrorScript closing;
  closing.launcher = MirrorScript::Launcher::CloseAfterHandshake;
  auto peer = server(closing);
  auto ok = connect(peer->serial());
  ASSERT_TRUE(ok.ok) << ok.error;
  auto events = host->wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"logcat":"PTS okuma hatası: early eof"})");

  MirrorScript huge;
  huge.packets = {MirrorPacket{1, false, false, {}, MAX_FRAME_SIZE + 1}};
  peer->set_script(huge);
  ASSERT_TRUE(connect(peer->serial()).ok);
  events = host->wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload.dump(), R"j({"logcat":"Frame boyutu çok büyük: 16777217 bayt (max 16777216)"})j");

  MirrorScript tall;
  tall.height = MAX_SCREEN_SIDE + 1;
  peer->set_script(tall);
  EXPECT_EQ(connect(peer->serial()).error, "Width/height okunamadı");

  // Nothing listens there.
  auto gone = server({}, "127.0.0.61");
  const std::string dead = gone->serial();
  gone.reset();
  EXPECT_EQ(connect(dead).error, "Launcher'a bağlanılamadı");
}

// The launcher closes partway through its handshake: each field that is
// cut short answers its own text.
TEST_F(SessionTest, HandshakeCutShortAnswersTheFieldThatWasCut) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "early eof"},
      {1, "Device name okunamadı"},
      {40, "Device name okunamadı"},
      {65, "Codec header okunamadı"},
      {67, "Codec header okunamadı"},
      {69, "Width/height okunamadı"},
      {76, "Width/height okunamadı"},
  };
  auto peer = server({});
  for (const auto& [cut, text] : cases) {
    SCOPED_TRACE(cut);
    MirrorScript script;
    script.handshake_cut = cut;
    peer->set_script(script);
    EXPECT_EQ(connect(peer->serial()).error, text);
  }
  // The server as it should be: the next connect works.
  peer->set_script({});
  auto ok = connect(peer->serial());
  EXPECT_TRUE(ok.ok) << ok.error;
}

TEST_F(SessionTest, SilentLauncherTimesOutAfterTenSeconds) {
  MirrorScript silent;
  silent.launcher = MirrorScript::Launcher::Silent;
  auto peer = server(silent);
  const auto start = std::chrono::steady_clock::now();
  auto answer = connect(peer->serial());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.error, "Launcher timeout");
  EXPECT_GE(took, 9500ms);
}

// A failed connect stops the old session's tasks but keeps its slots: the
// input commands then find the closed queue.
TEST_F(SessionTest, UnansweredControlConnectKeepsTheOldRecordAndStopsItsTasks) {
  auto working = server({});
  ASSERT_TRUE(connect(working->serial()).ok);
  ASSERT_TRUE(eventually([&] { return working->live_controls() == 1; }));

  MirrorScript refusing;
  refusing.refuse_control = true;
  auto stuck = server(refusing, "127.0.0.62");
  EXPECT_EQ(connect(stuck->serial()).error, "Control socket timeout");

  EXPECT_TRUE(eventually([&] { return working->live_launchers() == 0 && working->live_controls() == 0; }));
  auto tasks = state().tasks.try_lock();
  ASSERT_TRUE(tasks);
  EXPECT_TRUE((*tasks)->handles.empty());
  tasks->unlock();
  auto session = state().session.try_lock();
  ASSERT_TRUE(session && **session);
  EXPECT_EQ((**session)->serial, working->serial());
  session->unlock();

  auto touch = call("inject_touch", {{"action", 0}, {"x", 1}, {"y", 2}, {"screenW", 3}, {"screenH", 4}});
  EXPECT_EQ(touch.error, "channel closed");
  EXPECT_TRUE(call("disconnect_device").ok);
  EXPECT_EQ(call("inject_touch", {{"action", 0}, {"x", 1}, {"y", 2}, {"screenW", 3}, {"screenH", 4}}).error,
            "Bağlantı yok");
}

// The control connection's lookup of the launcher's name hangs: the
// connect still ends at its limit, and the next connect works.
class SessionOnClockTest : public RemoteOnClockTest {};

TEST_F(SessionOnClockTest, HangingLookupOfTheControlConnectionTimesOut) {
  auto peer = server({});
  names.answer("mirror.test", {peer->endpoint().address()});
  names.hang("mirror.test", 1);
  const auto t0 = manual.now();
  const auto id = invoke("connect_device", {{"serial", "mirror.test:" + std::to_string(peer->endpoint().port())}});
  ASSERT_TRUE(manual.wait_armed(t0 + CONTROL_CONNECT_TIMEOUT));
  // The limit is armed once the lookup's thread is started, which may not
  // have run yet: the lookup must hang before the limit ends it, or the next
  // connect's lookup would run first and take its number.
  ASSERT_TRUE(eventually([&] { return names.hanging() == 1; }));
  manual.advance_to(t0 + CONTROL_CONNECT_TIMEOUT);
  EXPECT_EQ(host->wait_answer(id).error, "Control socket timeout");
  names.release();
  // That server still waits for the control connection; another one.
  auto next = server({}, "127.0.0.66");
  auto again = connect(next->serial());
  EXPECT_TRUE(again.ok) << again.error;
}

TEST_F(SessionTest, InputCommandsSendTheirMessagesInOrder) {
  EXPECT_EQ(call("create_uhid_keyboard").error, "Bağlantı yok");
  auto peer = server({});
  ASSERT_TRUE(connect(peer->serial()).ok);
  ASSERT_TRUE(call("create_uhid_keyboard").ok);
  ASSERT_TRUE(call("inject_touch", {{"action", 7}, {"x", -5}, {"y", 200}, {"screenW", 1080}, {"screenH", 1920}}).ok);
  ASSERT_TRUE(call("inject_touch", {{"action", 1}, {"x", 1}, {"y", 2}, {"screenW", 3}, {"screenH", 4}}).ok);
  ASSERT_TRUE(call("inject_scroll", {{"x", 10}, {"y", 20}, {"screenW", 800}, {"screenH", 480}, {"hscroll", 1e39},
                                     {"vscroll", -1}}).ok);
  ASSERT_TRUE(call("inject_keycode", {{"action", 5}, {"keycode", 66}, {"metastate", 1}}).ok);
  ASSERT_TRUE(call("inject_hid_keyboard", {{"modifier", 2}, {"keycodes", {4, 5, 6, 7, 8, 9, 10, 11}}}).ok);

  // Argument errors come from the reader, before anything is sent.
  auto bad = call("inject_keycode", {{"action", 300}, {"keycode", 66}, {"metastate", 0}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("action"), std::string::npos) << bad.error;
  // Names match byte for byte; the shell answers an unknown one.
  host->run_on_main([&] {
    shell::InvokeRequest unknown;
    unknown.cmd = "Inject_touch";
    EXPECT_FALSE(make_plugin().dispatch(host->app(), unknown));
  });

  const std::vector<ControlMessage> want = {
      encode_uhid_create(),
      encode_inject_touch(2, TOUCH_POINTER_ID, -5, 200, 1080, 1920, 1.0f, 0, 0),
      encode_inject_touch(1, TOUCH_POINTER_ID, 1, 2, 3, 4, 0.0f, 0, 0),
      encode_inject_scroll(10, 20, 800, 480, std::numeric_limits<float>::infinity(), -1, 0),
      encode_inject_keycode(1, 66, 1),
      encode_uhid_input(2, std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9}),
  };
  ASSERT_TRUE(eventually([&] { return peer->control_messages().size() == want.size(); }));
  EXPECT_EQ(peer->control_messages(), want);
  EXPECT_TRUE(peer->violations().empty());
}

// 64 messages wait in the queue, the 65th waits for room while holding the
// slot; disconnect_device (which then waits for the slot) wakes it.
TEST_F(SessionTest, DisconnectWakesASenderWaitingOnTheFullQueue) {
  // Named, not bound: clang 14 (the sanitizer builds) cannot capture a structured binding.
  auto queue = runtime::make_bounded_queue<ControlMessage>(CONTROL_QUEUE_CAPACITY);
  auto& tx = queue.first;
  auto& rx = queue.second;
  run([&]() -> asio::awaitable<int> {
    auto slot = co_await state().control_tx.lock();
    *slot = tx;
    auto tasks = co_await state().tasks.lock();
    tasks->close_control = [closer = tx]() mutable { closer.close(); };
    co_return 0;
  }());
  const nlohmann::json key = {{"action", 0}, {"keycode", 1}, {"metastate", 0}};
  for (std::size_t i = 0; i < CONTROL_QUEUE_CAPACITY; ++i) ASSERT_TRUE(call("inject_keycode", key).ok);
  const auto waiting = invoke("inject_keycode", key);
  EXPECT_FALSE(host->wait_answer(waiting, 300ms).ok);
  EXPECT_EQ(rx.size(), CONTROL_QUEUE_CAPACITY);

  auto bye = call("disconnect_device", nlohmann::json::object(), 5s);
  EXPECT_TRUE(bye.ok) << bye.error;
  EXPECT_TRUE(bye.data.is_null());
  EXPECT_EQ(host->wait_answer(waiting, 5s).error, "channel closed");
}

// A controller that never reads the control connection: the writer ends up
// stuck in a write with the queue full behind it. disconnect_device still
// answers at once, closes the queue and stops the writer, and the next
// session works.
TEST_F(SessionTest, DisconnectStopsAWriterStuckOnAnUnreadControlConnection) {
  MirrorScript unread;
  unread.unread_control = true;
  auto peer = server(unread);
  ASSERT_TRUE(connect(peer->serial()).ok);
  auto sender = run([](RemoteState& s) -> asio::awaitable<runtime::Sender<ControlMessage>> {
    auto slot = co_await s.control_tx.lock();
    co_return **slot;
  }(state()));
  // Touches until nothing more is taken for a while: the socket is full and
  // the queue behind it.
  std::size_t taken = 0;
  auto last_taken = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last_taken < 300ms) {
    auto touch = encode_inject_touch(0, 1, 10, 20, 1080, 1920, 1.0f, 0, 0);
    if (sender.try_send(touch)) {
      ++taken;
      last_taken = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_LT(taken, 50'000'000u) << "the controller took everything";
  }
  EXPECT_GT(taken, CONTROL_QUEUE_CAPACITY);

  auto bye = call("disconnect_device", nlohmann::json::object(), 5s);
  EXPECT_TRUE(bye.ok) << bye.error;
  EXPECT_TRUE(sender.is_closed());
  sender = {};

  auto next = server({}, "127.0.0.68");
  ASSERT_TRUE(connect(next->serial()).ok);
  EXPECT_TRUE(call("inject_keycode", {{"action", 0}, {"keycode", 1}, {"metastate", 0}}).ok);
  EXPECT_TRUE(eventually([&] { return next->control_messages().size() == 1; }));
}

// A controller that accepts the control connection and never reads it,
// while megabytes of touches go out: once the socket buffers are full the
// writer waits, the queue fills and senders wait behind it; after
// CONTROL_WRITE_STALL_TIMEOUT without a byte taken the writer ends, its
// queue closes, the waiting sender gets "channel closed", and so does
// every input command after it, at once.
TEST_F(SessionOnClockTest, AControllerThatStopsReadingEndsTheWriterAtItsLimit) {
  MirrorScript unread;
  unread.unread_control = true;
  auto peer = server(unread);
  const auto t0 = manual.now();
  ASSERT_TRUE(connect(peer->serial()).ok);
  // Up to 64 MB of touches, far beyond what loopback's buffers take.
  constexpr std::size_t N = 2'000'000;
  std::atomic<std::size_t> queued{0};
  auto sending = asio::co_spawn(
      asio::make_strand(host->app().executor()),
      [](RemoteState& s, std::atomic<std::size_t>& count) -> asio::awaitable<bool> {
        // Holds the slot throughout, as a sender waiting on the full queue
        // does: the input command below then waits behind it until the queue
        // closes. Sent one by one instead, that command could take a place in
        // the queue, which may still have room at the writer's first wait.
        auto slot = co_await s.control_tx.lock();
        if (!*slot) co_return true;
        for (std::size_t i = 0; i < N; ++i) {
          if (!co_await (*slot)->send(encode_inject_touch(2, TOUCH_POINTER_ID, 1, 2, 3, 4, 1.0f, 0, 0)))
            co_return false;
          ++count;
        }
        co_return true;
      }(state(), queued),
      asio::use_future);
  // No time passes on the clock: the write's limit runs from the connect.
  ASSERT_TRUE(manual.wait_armed(t0 + CONTROL_WRITE_STALL_TIMEOUT, 1, 120s));
  EXPECT_GT(queued.load() * 32, std::size_t{1} << 20) << "megabytes went out first";
  const auto waiting = invoke("inject_keycode", {{"action", 0}, {"keycode", 1}, {"metastate", 0}});
  // An ack still in flight may let the writer take bytes after any move of
  // the clock, and each restarts the limit from the clock's time then: its
  // watchdog then arms again one limit after that byte. The writer must end
  // exactly one limit after the last byte taken.
  auto limit_at = t0 + CONTROL_WRITE_STALL_TIMEOUT;
  for (int moved = 0;; ++moved) {
    ASSERT_LT(moved, 8) << "the limit keeps moving";
    manual.advance_to(limit_at - 1ms);
    ASSERT_EQ(sending.wait_for(0s), std::future_status::timeout) << "ended before its limit";
    manual.advance_to(limit_at);
    const std::array<runtime::Clock::time_point, 2> later = {limit_at - 1ms + CONTROL_WRITE_STALL_TIMEOUT,
                                                              limit_at + CONTROL_WRITE_STALL_TIMEOUT};
    std::optional<runtime::Clock::time_point> rearmed;
    ASSERT_TRUE(eventually(
        [&] {
          if (sending.wait_for(0s) == std::future_status::ready) return true;
          for (auto at : later)
            if (manual.wait_armed(at, 1, 0ms)) rearmed = at;
          return rearmed.has_value();
        },
        60s));
    if (!rearmed) break;
    limit_at = *rearmed;
  }
  EXPECT_FALSE(sending.get()) << "the queue closed before all was taken";
  EXPECT_EQ(host->wait_answer(waiting, 5s).error, "channel closed");
  EXPECT_EQ(call("inject_touch", {{"action", 0}, {"x", 1}, {"y", 2}, {"screenW", 3}, {"screenH", 4}}, 5s).error,
            "channel closed");
}

// The session's tasks are not linked: the controller closing the control
// connection leaves the video going, and the end of the video leaves the
// input going.
TEST_F(SessionTest, ControlAndVideoEndEachOnTheirOwn) {
  MirrorScript slow;
  for (std::uint64_t pts = 1; pts <= 20; ++pts) slow.packets.push_back(packet(pts, false, true, "p"));
  slow.packet_gap = 20ms;
  auto peer = server(slow);
  ASSERT_TRUE(connect(peer->serial()).ok);
  ASSERT_TRUE(eventually([&] { return peer->live_controls() == 1; }));
  peer->close_controls();
  host->wait_events(20);
  EXPECT_EQ(events_named("video-frame").size(), 20u);
  EXPECT_TRUE(events_named("video-ended").empty());

  auto quiet = server({}, "127.0.0.69");
  ASSERT_TRUE(connect(quiet->serial()).ok);
  quiet->close_launchers();
  ASSERT_TRUE(eventually([&] { return events_named("video-ended").size() == 1; }));
  EXPECT_TRUE(call("inject_keycode", {{"action", 0}, {"keycode", 3}, {"metastate", 0}}).ok);
  EXPECT_TRUE(eventually([&] { return quiet->control_messages().size() == 1; }));
}

// The page's reconnect: disconnect_device not awaited, connect_device at
// once. The older disconnect never undoes the newer connect.
TEST_F(SessionTest, ReconnectSequenceLeavesOneSessionRunning) {
  auto peer = server({});
  for (int i = 0; i < 50; ++i) {
    invoke("disconnect_device");
    auto answer = connect(peer->serial());
    ASSERT_TRUE(answer.ok) << i << ": " << answer.error;
  }
  EXPECT_TRUE(eventually([&] { return peer->live_launchers() == 1 && peer->live_controls() == 1; }))
      << peer->live_launchers() << " " << peer->live_controls();
  ASSERT_TRUE(call("inject_keycode", {{"action", 0}, {"keycode", 3}, {"metastate", 0}}).ok);
  EXPECT_TRUE(eventually([&] { return peer->control_messages().size() == 1; }));

  // Rejected by the argument reader: the running session goes on.
  EXPECT_FALSE(call("connect_device", {{"serial", peer->serial()}, {"maxFps", 300}}).ok);
  ASSERT_TRUE(call("inject_keycode", {{"action", 1}, {"keycode", 3}, {"metastate", 0}}).ok);
  EXPECT_TRUE(eventually([&] { return peer->control_messages().size() == 2; }));  // on the same session
  EXPECT_EQ(peer->live_launchers(), 1);
  EXPECT_EQ(peer->live_controls(), 1);
  EXPECT_TRUE(call("disconnect_device").ok);
  EXPECT_TRUE(call("disconnect_device").ok);
  EXPECT_TRUE(eventually([&] { return peer->live_launchers() == 0 && peer->live_controls() == 0; }));
}

// Two overlapping connects: whichever finishes, the newer call's session is
// the one left running; the overtaken one closes what it opened.
TEST_F(SessionTest, OvertakenConnectStandsDown) {
  // The older call would succeed, or fail on its own; either way it stands down.
  for (std::uint32_t height : {480u, MAX_SCREEN_SIDE + 1}) {
    MirrorScript late;
    late.height = height;
    late.hold_handshake = true;  // until the newer call has its session
    auto slow = server(late, "127.0.0.63");
    auto fast = server({}, "127.0.0.64");
    const auto older = invoke("connect_device", {{"serial", slow->serial()}});
    ASSERT_TRUE(eventually([&] { return slow->launchers() == 1; }));
    ASSERT_TRUE(connect(fast->serial()).ok);
    slow->release_handshake();
    EXPECT_EQ(host->wait_answer(older, 15s).error, "bağlantı iptal edildi");
    EXPECT_EQ(fast->live_launchers(), 1);
    EXPECT_TRUE(eventually([&] { return slow->live_launchers() == 0 && slow->live_controls() == 0; }));
    ASSERT_TRUE(call("disconnect_device").ok);
  }
}

TEST_F(SessionTest, AbortedSessionEmitsNothing) {
  MirrorScript busy;
  for (int i = 0; i < 2000; ++i) busy.packets.push_back(packet(i, false, false, "frame"));
  busy.packet_gap = 1ms;
  busy.close_after_packets = true;
  auto peer = server(busy);
  ASSERT_TRUE(connect(peer->serial()).ok);
  ASSERT_TRUE(eventually([&] { return host->events().size() >= 5; }));
  ASSERT_TRUE(call("disconnect_device").ok);
  const auto seen = host->events().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(host->events().size(), seen + 1);  // at most the one already on its way
  EXPECT_TRUE(events_named("video-ended").empty());
}

class StalledPageTest : public RemoteTest {
 protected:
  StalledPageTest() : RemoteTest(shell::testing::FakeHostOptions{true, false, true}) {}
};

// The page takes nothing for a while: the reader goes on, frames that find
// the queue full are dropped, and the config that met the full queue still
// reaches the page, ahead of everything after it.
TEST_F(StalledPageTest, DropsFramesButKeepsTheConfig) {
  MirrorScript script;
  // More than the page's window and the frame queue hold together.
  const int before = static_cast<int>(shell::event_window + FRAME_QUEUE_CAPACITY) + 30;
  for (int i = 0; i < before; ++i) script.packets.push_back(packet(i, false, false, "f"));
  script.packets.push_back(packet(1000, true, false, "config"));
  for (int i = 0; i < 10; ++i) script.packets.push_back(packet(2000 + i, false, false, "after"));
  script.close_after_packets = true;
  auto peer = server(script);
  ASSERT_TRUE(connect(peer->serial()).ok);
  // The reader reaches the end of the stream (and closes its side) while
  // the page is stalled.
  ASSERT_TRUE(eventually([&] { return peer->live_launchers() == 0; }));
  std::int64_t acked = 0;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : host->events()) {
      if (e.seq > acked) {
        host->ack(e.seq);
        acked = e.seq;
      }
    }
    return !events_named("video-ended").empty();
  }));
  auto frames = events_named("video-frame");
  EXPECT_LT(frames.size(), script.packets.size());
  int configs = 0;
  for (auto& f : frames) configs += f.payload["is_config"].get<bool>() ? 1 : 0;
  EXPECT_EQ(configs, 1);
  EXPECT_EQ(host->events().back().event, "video-ended");
}

// Real H.264 from ffmpeg, cut into the launcher's packets: the page's
// events joined back decode without an error.
TEST_F(SessionTest, JoinedStreamDecodesCleanly) {
  if (!sim::ffmpeg_available()) GTEST_SKIP() << "no ffmpeg here";
  const auto dir = std::filesystem::temp_directory_path() / ("remote_h264_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  std::string error;
  auto h264 = sim::make_h264_bytes(dir / "in.h264", sim::H264Options{320, 240, 30, 1, 0, 15}, error);
  ASSERT_TRUE(h264) << error;
  MirrorScript script;
  script.packets = sim::mirror_packets_from_h264(*h264, 30);
  script.packet_gap = 2ms;  // no drops: this is about the bytes
  script.close_after_packets = true;
  auto peer = server(script);
  ASSERT_TRUE(connect(peer->serial()).ok);
  ASSERT_TRUE(eventually([&] { return !events_named("video-ended").empty(); }, 10s));
  sim::Bytes joined;
  auto frames = events_named("video-frame");
  ASSERT_EQ(frames.size(), script.packets.size());
  EXPECT_TRUE(frames[0].payload["is_config"].get<bool>());
  EXPECT_TRUE(frames[1].payload["keyframe"].get<bool>());
  EXPECT_EQ(frames[2].payload["pts"], 33333);
  for (auto& f : frames) {
    auto bytes = toolkit::testing::base64_bytes(f.payload["data"].get<std::string>());
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(joined, *h264);
  {
    std::ofstream out(dir / "out.h264", std::ios::binary);
    out.write(reinterpret_cast<const char*>(joined.data()), static_cast<std::streamsize>(joined.size()));
  }
  std::string errors;
  EXPECT_TRUE(sim::ffmpeg_decodes_cleanly(dir / "out.h264", &errors)) << errors;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvl::remote
