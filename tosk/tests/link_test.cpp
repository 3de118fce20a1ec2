// The plug-in against the simulated controller on loopback, through a fake
// page host: handshake, heartbeat, replacing and ending links, input.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "link_fixture.hpp"
#include "tosk/receive_logic.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;
using sim::ToskController;
using sim::ToskControllerOptions;

TEST_F(LinkTest, ConnectAnswersTheExactDeviceInfo) {
  auto sim = controller("127.0.0.11");
  auto answer = connect(sim->address_text());
  ASSERT_TRUE(answer.ok) << answer.error;
  // The answer's text as the page got it: keys in field order, no blanks.
  const std::string want =
      "{\"device_name\":\"" + sim->address_text() + "\",\"width\":1080,\"height\":1920,\"codec\":\"h264\"}";
  bool seen = false;
  for (auto& script : host->scripts()) seen = seen || script.find(want) != std::string::npos;
  EXPECT_TRUE(seen) << want;
  auto hellos = sim->received_of<Hello>();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].second.text, "tr");
  for (auto& d : sim->received()) EXPECT_TRUE(d.message.has_value()) << "undecodable datagram from the link";
}

TEST_F(LinkTest, PortOverrideAndHostNamesResolve) {
  ToskControllerOptions o;
  o.address = "127.0.0.1";
  o.port = 27190;
  auto sim = std::make_unique<ToskController>(o);
  auto answer = connect("localhost:27190", {{"maxSize", 1024}, {"maxFps", nullptr}, {"videoBitRate", 8000000}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data["device_name"], "localhost:27190");
  EXPECT_EQ(sim->received_of<Hello>().size(), 1u);
}

TEST_F(LinkTest, NoAnswerFailsAfterHelloRetriesUntilTheDeadline) {
  auto& clock = manual_clock;
  host->app().state<ToskState>()->clock = &clock;
  ToskControllerOptions o;
  o.address = loopback("127.0.0.12");
  o.hello_reply = ToskControllerOptions::HelloReply::Nothing;
  auto sim = std::make_unique<ToskController>(o);
  const auto t0 = clock.now();
  auto pending = std::async(std::launch::async, [&] { return connect(sim->address_text()); });
  // 0, 300, ..., 4800 ms and a last one at the 5 s deadline.
  for (std::size_t k = 1; k <= 17; ++k) {
    ASSERT_TRUE(wait_count<Hello>(*sim, k)) << k;
    const auto next = t0 + std::min<runtime::Clock::duration>(k * 300ms, 5s);
    ASSERT_TRUE(clock.wait_armed(next)) << k;
    clock.advance_to(next - 1ms);
    EXPECT_EQ(sim->received_of<Hello>().size(), k);  // nothing goes out before the retry is due
    clock.advance_to(next);
  }
  auto answer = pending.get();
  EXPECT_EQ(clock.now() - t0, 5s);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "cihazdan yanıt yok (Config bekleniyordu): " + sim->address_text());
  ASSERT_TRUE(wait_count<Hello>(*sim, 18));
  EXPECT_EQ(sim->received_of<Hello>().size(), 18u);
  EXPECT_EQ(inject_touch_answer().error, NOT_CONNECTED);
}

TEST_F(LinkTest, AnythingButConfigIsAnsweredWithANewHelloAtOnce) {
  // On the hand-moved clock no retry can fall due: the second Hello is the
  // answer to the Heartbeat.
  auto& clock = manual_clock;
  host->app().state<ToskState>()->clock = &clock;
  const auto t0 = clock.now();
  ToskControllerOptions o;
  o.address = loopback("127.0.0.13");
  o.hello_reply = ToskControllerOptions::HelloReply::HeartbeatFirst;
  auto sim = std::make_unique<ToskController>(o);
  auto answer = connect(sim->address_text());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(sim->received_of<Hello>().size(), 2u);
  EXPECT_EQ(clock.now(), t0);
}

TEST_F(LinkTest, InvalidAddressEndsTheCurrentLinkFirst) {
  auto sim = controller("127.0.0.14");
  ASSERT_TRUE(connect(sim->address_text()).ok);
  auto answer = connect("10.0.0.7:8a");
  EXPECT_EQ(answer.error, "geçersiz adres: 10.0.0.7:8a");
  EXPECT_TRUE(wait_count<Disconnect>(*sim, 1));
  EXPECT_EQ(inject_touch_answer().error, NOT_CONNECTED);
}

TEST_F(LinkTest, HeartbeatsAre300MsApart) {
  auto& clock = manual_clock;
  host->app().state<ToskState>()->clock = &clock;
  auto sim = controller("127.0.0.15");
  ASSERT_TRUE(connect(sim->address_text()).ok);  // answered at once: the clock has not moved
  const auto connected = clock.now();
  for (std::size_t k = 1; k <= 5; ++k) {
    const auto due = connected + k * 300ms;
    ASSERT_TRUE(clock.wait_armed(due)) << k;
    clock.advance_to(due - 1ms);
    EXPECT_EQ(sim->received_of<Heartbeat>().size(), k - 1);
    clock.advance_to(due);
    ASSERT_TRUE(wait_count<Heartbeat>(*sim, k)) << k;
  }
}

TEST_F(LinkTest, ReplacingALinkEndsTheOldOneSilently) {
  auto first = controller("127.0.0.16");
  auto second = controller("127.0.0.17");
  ASSERT_TRUE(connect(first->address_text()).ok);
  ASSERT_TRUE(connect(second->address_text()).ok);
  ASSERT_TRUE(wait_count<Disconnect>(*first, 1));
  const auto bye = first->received_of<Disconnect>()[0].first;
  // Nothing of the old link after its Disconnect: no heartbeat, no Nack.
  EXPECT_FALSE(first->wait_received([&](auto& got) { return got.back().at > bye; }, 700ms));
  EXPECT_TRUE(inject_touch_answer().ok);
  ASSERT_TRUE(wait_count<TouchDown>(*second, 1));
  auto touches = second->received_of<TouchDown>();
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0].second.seq, 1u);  // a new connection counts from 0 again
  for (auto& e : host->events()) EXPECT_NE(e.event, "video-ended");
}

TEST_F(LinkTest, DisconnectEndsTheLinkAndIsAlwaysNull) {
  auto empty = call("disconnect_device");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.data.is_null());
  auto sim = controller("127.0.0.18");
  ASSERT_TRUE(connect(sim->address_text()).ok);
  auto answer = call("disconnect_device");
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.data.is_null());
  EXPECT_TRUE(wait_count<Disconnect>(*sim, 1));
  EXPECT_TRUE(call("disconnect_device").ok);
  EXPECT_EQ(sim->received_of<Disconnect>().size(), 1u);  // nothing to end the second time
  for (const char* cmd : {"inject_touch", "inject_keycode", "inject_hid_keyboard", "request_keyframe"}) {
    EXPECT_EQ(call(cmd, input_args(cmd)).error, "bağlantı yok") << cmd;
  }
  EXPECT_TRUE(host->events().empty());
}

TEST_F(LinkTest, PageKeyframeRequestsGoThroughTheBackoffAndNoneIsLost) {
  auto sim = controller("127.0.0.18");
  ASSERT_TRUE(connect(sim->address_text()).ok);
  EXPECT_TRUE(call("request_keyframe").ok);
  ASSERT_TRUE(wait_count<KeyframeRequest>(*sim, 1));
  // Asked again at once: the back-off holds it, and sends it when it allows.
  EXPECT_TRUE(call("request_keyframe").ok);
  ASSERT_TRUE(wait_count<KeyframeRequest>(*sim, 2));
  // The controller times their arrival, not their sending: the first may
  // reach it a little later than it left (seen under wine: 299.86 ms).
  auto got = sim->received_of<KeyframeRequest>();
  EXPECT_GE(got[1].first - got[0].first, KEYFRAME_INTERVAL_MIN - 20ms);
}

TEST_F(LinkTest, DisconnectDuringTheHandshakeWins) {
  ToskControllerOptions o;
  o.address = loopback("127.0.0.19");
  o.hello_reply = ToskControllerOptions::HelloReply::Nothing;
  auto sim = std::make_unique<ToskController>(o);
  auto pending = host->invoke("plugin:tosk|connect_device", {{"serial", sim->address_text()}});
  ASSERT_TRUE(sim->wait_received([](auto& got) { return !got.empty(); }, 2s));
  EXPECT_TRUE(call("disconnect_device").ok);
  auto answer = host->wait_answer(pending, 2s);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "bağlantı iptal edildi");
  EXPECT_TRUE(wait_count<Disconnect>(*sim, 1));
  EXPECT_EQ(inject_touch_answer().error, NOT_CONNECTED);
}

TEST_F(LinkTest, TouchSequenceNumbersActionsAndClamps) {
  auto sim = controller("127.0.0.20");
  ASSERT_TRUE(connect(sim->address_text()).ok);
  struct Touch {
    int action, x, y;
  };
  const Touch touches[] = {{0, 10, 20}, {2, -5, 30}, {1, 5000, -1}, {255, 7, 8}, {3, 1, 1}};
  for (auto& t : touches) {
    auto a = call("inject_touch", {{"action", t.action}, {"x", t.x}, {"y", t.y}, {"screenW", 1}, {"screenH", 1}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.data.is_null());
  }
  ASSERT_TRUE(sim->wait_received(
      [](auto& got) { return count_of<TouchDown>(got) + count_of<TouchMove>(got) + count_of<TouchUp>(got) == 5; }, 3s));
  std::vector<ToskMessage> got;
  for (auto& d : sim->received()) {
    if (d.message && (std::holds_alternative<TouchDown>(*d.message) || std::holds_alternative<TouchMove>(*d.message) ||
                      std::holds_alternative<TouchUp>(*d.message))) {
      got.push_back(*d.message);
    }
  }
  const std::vector<ToskMessage> want = {TouchDown{1, 10, 20}, TouchMove{2, 0, 30}, TouchUp{3, 5000, 0},
                                         TouchMove{4, 7, 8}, TouchMove{5, 1, 1}};
  EXPECT_EQ(got, want);
}

TEST_F(LinkTest, ScrollBecomesASwipeOnTheControllersScreen) {
  auto sim = controller("127.0.0.21");  // Config 1080 x 1920
  ASSERT_TRUE(connect(sim->address_text()).ok);
  struct Case {
    int x, y;
    double v;
    std::optional<Swipe> swipe;
  };
  const Case cases[] = {
      {500, 1000, 1, Swipe{500, 1000, 500, 520, 100}},
      {500, 1000, -1, Swipe{500, 1000, 500, 1480, 100}},
      {2000, 100, 1, Swipe{1079, 100, 1079, 0, 100}},
      {-3, 1900, -0.5, Swipe{0, 1900, 0, 1919, 100}},
      {500, 1000, 0.005, std::nullopt},
      {500, 1000, -0.009, std::nullopt},
      {500, 1000, 0.01, Swipe{500, 1000, 500, 520, 100}},
  };
  std::vector<Swipe> want;
  for (auto& c : cases) {
    // screenW and screenH are replaced by the connected screen's size.
    auto a = call("inject_scroll", {{"x", c.x}, {"y", c.y}, {"screenW", 10}, {"screenH", 10}, {"hscroll", 3.5}, {"vscroll", c.v}});
    ASSERT_TRUE(a.ok) << a.error;
    if (c.swipe) want.push_back(*c.swipe);
  }
  ASSERT_TRUE(wait_count<Swipe>(*sim, want.size()));
  std::vector<Swipe> got;
  for (auto& [at, s] : sim->received_of<Swipe>()) got.push_back(s);
  EXPECT_EQ(got, want);
}

TEST(ScrollToSwipe, SmallScreensStepBy80) {
  // 240 / 4 = 60 is below 81: the step is 80.
  EXPECT_EQ(scroll_to_swipe(10, 50, 1080, 240, 1), (Swipe{10, 50, 10, 0, 100}));
  EXPECT_EQ(scroll_to_swipe(10, 50, 1080, 240, -1), (Swipe{10, 50, 10, 130, 100}));
  EXPECT_EQ(scroll_to_swipe(10, 200, 1080, 240, -1), (Swipe{10, 200, 10, 239, 100}));
  EXPECT_EQ(scroll_to_swipe(10, 100, 1080, 324, 1), (Swipe{10, 100, 10, 19, 100}));  // 324 / 4 = 81
  EXPECT_EQ(scroll_to_swipe(5, 5, 0, 0, -1), (Swipe{0, 5, 0, 0, 100}));
}

TEST_F(LinkTest, WithoutALinkScrollUsesTheGivenSizeThenFails) {
  auto a = call("inject_scroll", {{"x", 1}, {"y", 1}, {"screenW", 10}, {"screenH", 10}, {"hscroll", 0}, {"vscroll", 1}});
  EXPECT_EQ(a.error, "bağlantı yok");
  auto none = call("inject_scroll", {{"x", 1}, {"y", 1}, {"screenW", 10}, {"screenH", 10}, {"hscroll", 0}, {"vscroll", 0}});
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(call("inject_keycode", {{"action", 1}, {"keycode", 4}, {"metastate", 0}}).ok);
  EXPECT_TRUE(call("create_uhid_keyboard").ok);
}

TEST_F(LinkTest, KeysAndHidKeyboard) {
  auto sim = controller("127.0.0.22");
  ASSERT_TRUE(connect(sim->address_text()).ok);
  ASSERT_TRUE(call("inject_keycode", {{"action", 0}, {"keycode", 66}, {"metastate", 1}}).ok);
  ASSERT_TRUE(call("inject_keycode", {{"action", 1}, {"keycode", 67}, {"metastate", 0}}).ok);
  ASSERT_TRUE(call("inject_hid_keyboard", {{"modifier", 2}, {"keycodes", {4, 5, 6, 7, 8, 9, 10, 11}}}).ok);
  ASSERT_TRUE(call("inject_hid_keyboard", {{"modifier", 0}, {"keycodes", nlohmann::json::array()}}).ok);
  ASSERT_TRUE(call("create_uhid_keyboard").ok);
  ASSERT_TRUE(wait_count<HidKeyboard>(*sim, 2));
  auto keys = sim->received_of<KeyPress>();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].second.keycode, 66u);
  auto hid = sim->received_of<HidKeyboard>();
  EXPECT_EQ(hid[0].second, (HidKeyboard{2, {4, 5, 6, 7, 8, 9}}));
  EXPECT_EQ(hid[1].second, (HidKeyboard{0, {}}));
  // The raw datagram of the first carries a count of 6.
  for (auto& d : sim->received()) {
    if (d.bytes.size() > 4 && d.bytes[4] == 11 && d.bytes[5] == 2) {
      EXPECT_EQ(d.bytes.size(), 13u);
      EXPECT_EQ(d.bytes[6], 6);
    }
  }
}

TEST_F(LinkTest, ArgumentsAreCheckedBeforeAnythingHappens) {
  struct Case {
    const char* cmd;
    nlohmann::json args;
  };
  const Case bad[] = {
      {"connect_device", {{"serial", "127.0.0.1"}, {"maxFps", 256}}},
      {"connect_device", {{"serial", 5}}},
      {"connect_device", nlohmann::json::object()},
      {"inject_touch", {{"action", 0}, {"x", 1.0}, {"y", 1}, {"screenW", 1}, {"screenH", 1}}},
      {"inject_touch", {{"action", 0}, {"x", 1}, {"y", 1}, {"screenW", 1}}},
      {"inject_keycode", {{"action", 0}, {"keycode", -1}, {"metastate", 0}}},
      {"inject_keycode", {{"action", 0}, {"keycode", 4294967296}, {"metastate", 0}}},
      {"inject_scroll", {{"x", 1}, {"y", 1}, {"screenW", 1}, {"screenH", 1}, {"hscroll", "0"}, {"vscroll", 1}}},
      {"inject_hid_keyboard", {{"modifier", 0}, {"keycodes", {1, 256}}}},
      {"inject_hid_keyboard", {{"modifier", 0}, {"keycodes", 3}}},
  };
  for (auto& c : bad) {
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
    EXPECT_NE(a.error, "bağlantı yok") << c.cmd << " " << c.args.dump();
  }
  // Names are exact and case-sensitive: the dispatcher declines the rest.
  for (const char* name : {"Connect_device", "connect_devicE", "connect", "nothing", ""}) {
    bool taken = true;
    host->run_on_main([&] {
      shell::InvokeRequest request;
      request.cmd = name;
      taken = dispatch(host->app(), request);
    });
    EXPECT_FALSE(taken) << name;
  }
}

}  // namespace
}  // namespace qvl::tosk

namespace qvl::tosk {
namespace {

// The page's reconnect: disconnect_device not awaited, then connect_device
// at once. The older disconnect, whenever its task runs, must neither cancel
// nor end the newer link.
TEST_F(LinkTest, OlderDisconnectNeverUndoesTheNewerConnect) {
  auto sim = controller("127.0.0.66");
  std::vector<std::int64_t> disconnects;
  for (int i = 0; i < 20; ++i) {
    disconnects.push_back(host->invoke("plugin:tosk|disconnect_device"));
    auto answer = connect(sim->address_text());
    ASSERT_TRUE(answer.ok) << i << ": " << answer.error;
  }
  // Every older disconnect has run its course.
  for (auto id : disconnects) EXPECT_TRUE(host->wait_answer(id).ok);
  EXPECT_TRUE(call("inject_touch", input_args("inject_touch")).ok);
}

}  // namespace
}  // namespace qvl::tosk
