// start_vnc through the application as the page sees it: commands and
// events over the fake page host, a scripted RFB server on port 5900 of an
// address of its own per test.

#include "app/vnc/vnc_commands.hpp"

#include "app/app/lib.hpp"
#include "vnc/des.hpp"

#include "rfb_peer.hpp"

#include "runtime/clock.hpp"
#include "runtime/testing/test_name_lookup.hpp"
#include "platform/os_error.hpp"
#include "shell/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using namespace vnc::testing;
using nlohmann::json;
using shell::testing::FakeHost;

FakeHost started() {
  return FakeHost(make_builder(std::make_shared<BindingsBuilder>(make_bindings_builder()), build_command_table()));
}

std::shared_ptr<VncClient> slot_client(FakeHost& host) {
  return *host.app().state<AppState>()->vnc_client->try_lock().value();
}

std::vector<shell::testing::PageEvent> events_named(FakeHost& host, const std::string& name) {
  std::vector<shell::testing::PageEvent> out;
  for (auto& e : host.events())
    if (e.event == name) out.push_back(e);
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds t = 5s) {
  const auto until = std::chrono::steady_clock::now() + t;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The whole road: VNC Authentication with the password from the
// environment, one rectangle as "image-event", clicks from the page as RFB
// pointer events, the server's close as one "vnc-error-event". The password
// appears nowhere in the output.
TEST(start_vnc, SessionThroughTheApplication) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::string password = vnc_password();
  ASSERT_EQ(password, "Zq7pw");  // set by the test's environment
  std::vector<PointerEvent> got;
  ScriptedPeer peer(
      [&](PeerConn& c) {
        HandshakeScript h;
        h.security = {2};
        h.expect_choice = 2;
        const auto answer = vnc::vnc_auth_response(password, std::span<const std::uint8_t, 16>(h.challenge.data(), 16));
        h.expect_auth = vnc::Bytes(answer.begin(), answer.end());
        serve_handshake(c, h);
        vnc::Bytes m = update_header(1);
        auto r = rect_header(3, 4, 2, 1, vnc::ENCODING_RAW);
        m.insert(m.end(), r.begin(), r.end());
        m.insert(m.end(), {10, 20, 30, 0, 40, 50, 60, 0});
        c.write(m);
        while (got.size() < 3) {
          auto msg = read_client_message(c);
          if (!msg) break;
          if (msg->type == 5) got.push_back({vnc::be16(&msg->body[1]), vnc::be16(&msg->body[3]), msg->body[0]});
        }
      },
      "127.0.0.80", 5900);
  auto host = started();
  auto a = host.call("start_vnc", {{"ip", "127.0.0.80"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.data.is_null());
  EXPECT_NE(slot_client(host), nullptr);
  ASSERT_TRUE(wait_for([&] { return !events_named(host, "image-event").empty(); }));
  EXPECT_EQ(events_named(host, "image-event")[0].payload,
            json::parse(R"({"rect":{"x":3,"y":4,"width":2,"height":1},"data":[10,20,30,255,40,50,60,255]})"));
  host.emit("mouse-event", {{"offset_x", 5}, {"offset_y", 6}, {"buttons", 2}});
  host.emit("mouse-event", {{"offset_x", 7}, {"offset_y", 8}, {"buttons", 2}});
  host.emit("mouse-event", {{"offset_x", 7}, {"offset_y", 8}, {"buttons", 0}});
  peer.join();
  EXPECT_EQ(got, (std::vector<PointerEvent>{{5, 6, 4}, {7, 8, 4}, {7, 8, 0}}));
  ASSERT_TRUE(wait_for([&] { return slot_client(host)->finished(); }));
  EXPECT_TRUE(host.settle());
  auto errors = events_named(host, "vnc-error-event");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].payload.is_null());
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find(password), std::string::npos) << out;
}

// A failed start_vnc keeps the client in the slot, and still ends the
// session that ran before it without a word.
TEST(start_vnc, FailuresKeepTheSlotAndEndThePreviousSessionSilently) {
  std::atomic<bool> closed_by_us{false};
  ScriptedPeer first(
      [&](PeerConn& c) {
        serve_handshake(c, {});
        closed_by_us = c.wait_closed(10s);
      },
      "127.0.0.81", 5900);
  auto host = started();
  ASSERT_TRUE(host.call("start_vnc", {{"ip", "127.0.0.81"}}).ok);
  auto running = slot_client(host);

  auto refused = host.call("start_vnc", {{"ip", "127.0.0.82"}});  // nothing listens there
  EXPECT_EQ(refused.error, platform::os_error_text(asio::error::connection_refused));
  first.join();
  EXPECT_TRUE(closed_by_us);
  EXPECT_EQ(slot_client(host), running);

  ScriptedPeer wrong([](PeerConn& c) { serve_handshake(c, {.security = {2}, .expect_choice = 2, .result = 1}); },
                     "127.0.0.82", 5900);
  EXPECT_EQ(host.call("start_vnc", {{"ip", "127.0.0.82"}}).error, "authentication failed: wrong password");
  wrong.join();
  EXPECT_EQ(slot_client(host), running);
  ASSERT_TRUE(wait_for([&] { return running->finished(); }));
  EXPECT_TRUE(host.settle());
  EXPECT_TRUE(events_named(host, "vnc-error-event").empty());
}

// A server that stops answering in the handshake: the command fails at the
// limit exactly, on the clock the application state gives the sessions.
TEST(start_vnc, SilentServerEndsAtTheHandshakeLimit) {
  runtime::ManualClock clock;  // outlives the host and its tasks
  std::atomic<bool> answered{false};
  ScriptedPeer silent(
      [&](PeerConn& c) {
        c.write({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
        answered = c.read(12).has_value();
        c.wait_closed(10s);
      },
      "127.0.0.82", 5900);
  auto host = started();
  host.app().state<AppState>()->clock = &clock;
  const auto t0 = clock.now();
  const auto id = host.invoke("start_vnc", {{"ip", "127.0.0.82"}});
  ASSERT_TRUE(wait_for([&] { return answered.load(); }));
  ASSERT_TRUE(clock.wait_armed(t0 + vnc::HANDSHAKE_TIMEOUT));
  clock.advance(vnc::HANDSHAKE_TIMEOUT);
  EXPECT_EQ(host.wait_answer(id).error, vnc::HANDSHAKE_TIMED_OUT);
  EXPECT_EQ(slot_client(host), nullptr);
  silent.join();
}

// A name whose lookup hangs holds up no later start_vnc to a literal
// address: that one never reaches the resolver, connects and runs.
TEST(start_vnc, LiteralAddressRunsWhileALookupHangs) {
  runtime::testing::TestNameLookup names;
  names.hang("vnc.test");
  ScriptedPeer server(
      [](PeerConn& c) {
        serve_handshake(c, {});
        c.wait_closed(10s);
      },
      "127.0.0.84", 5900);
  auto host = started();
  const auto id = host.invoke("start_vnc", {{"ip", "vnc.test"}});
  ASSERT_TRUE(names.wait_hanging(1));
  auto literal = host.call("start_vnc", {{"ip", "127.0.0.84"}});
  EXPECT_TRUE(literal.ok) << literal.error;
  EXPECT_EQ(host.wait_answer(id).error, "bağlantı iptal edildi") << "the newer start_vnc ends the one before";
  EXPECT_EQ(names.asked(), std::vector<std::string>{"vnc.test"});
  slot_client(host)->stop();
  EXPECT_TRUE(wait_for([&] { return host.app().state<AppState>()->vnc_input->try_lock().has_value(); }));
  server.join();
}

// A start_vnc overtaken in its handshake answers "bağlantı iptal edildi";
// the newer one runs, and only its images reach the page.
TEST(start_vnc, OvertakenHandshakeIsCancelled) {
  std::atomic<bool> version_read{false};
  ScriptedPeer slow(
      [&](PeerConn& c) {
        c.write({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
        version_read = c.read(12).has_value();
        c.wait_closed(10s);
      },
      "127.0.0.83", 5900);
  ScriptedPeer fast(
      [&](PeerConn& c) {
        serve_handshake(c, {});
        vnc::Bytes m = update_header(1);
        auto r = rect_header(0, 0, 1, 1, vnc::ENCODING_RAW);
        m.insert(m.end(), r.begin(), r.end());
        m.insert(m.end(), {1, 2, 3, 0});
        c.write(m);
        c.wait_closed(10s);
      },
      "127.0.0.84", 5900);
  auto host = started();
  const auto id = host.invoke("start_vnc", {{"ip", "127.0.0.83"}});
  ASSERT_TRUE(wait_for([&] { return version_read.load(); }));
  auto newer = host.call("start_vnc", {{"ip", "127.0.0.84"}});
  EXPECT_TRUE(newer.ok) << newer.error;
  EXPECT_EQ(host.wait_answer(id).error, "bağlantı iptal edildi");
  slow.join();
  ASSERT_TRUE(wait_for([&] { return !events_named(host, "image-event").empty(); }));
  EXPECT_EQ(events_named(host, "image-event")[0].payload["data"], json::parse("[1,2,3,255]"));
  slot_client(host)->stop();
  // The session's task lets go of the input slot as it unwinds after the
  // stop; the host (and the slot with it) must not go before.
  EXPECT_TRUE(wait_for([&] { return host.app().state<AppState>()->vnc_input->try_lock().has_value(); }));
  fast.join();
}

// A page that has stopped taking events fills the bridge's window, and the
// session's next image waits for room; a newer start_vnc stops that
// session, and when the page takes events again the waiting image never
// reaches it: after what the window already held, only the newer session's
// images do.
TEST(start_vnc, StoppedSessionSendsNoHeldImage) {
  // One pixel each, row by row inside the server's 64 x 32 screen.
  auto raw = [](std::uint16_t n, std::uint8_t marker) {
    vnc::Bytes m = update_header(1);
    auto r = rect_header(n % 64, n / 64, 1, 1, vnc::ENCODING_RAW);
    m.insert(m.end(), r.begin(), r.end());
    m.insert(m.end(), {marker, 0, 0, 0});
    return m;
  };
  ScriptedPeer old_server(
      [&](PeerConn& c) {
        serve_handshake(c, {});
        for (std::uint16_t n = 0; n <= shell::event_window; ++n) c.write(raw(n, 1));
        c.wait_closed(10s);
      },
      "127.0.0.80", 5900);
  ScriptedPeer new_server(
      [&](PeerConn& c) {
        serve_handshake(c, {});
        c.write(raw(0, 2));
        c.wait_closed(10s);
      },
      "127.0.0.81", 5900);
  FakeHost host(make_builder(std::make_shared<BindingsBuilder>(make_bindings_builder()), build_command_table()),
                FakeHost::test_context(), {.auto_ack = false});
  ASSERT_TRUE(host.call("start_vnc", {{"ip", "127.0.0.80"}}).ok);
  auto bridge = host.app().window_bridge("main");
  // The window is full; the session's next image waits for room.
  ASSERT_TRUE(wait_for([&] { return bridge->held_events() == shell::event_window; }));
  auto old_client = slot_client(host);
  ASSERT_TRUE(host.call("start_vnc", {{"ip", "127.0.0.81"}}).ok);
  ASSERT_TRUE(wait_for([&] { return old_client->finished(); }));
  // The page takes events again, each batch as it comes.
  std::int64_t acked = 0;
  ASSERT_TRUE(wait_for([&] {
    for (auto& e : host.events())
      if (e.seq > acked) host.ack(acked = e.seq);
    return events_named(host, "image-event").size() > shell::event_window;
  }));
  auto images = events_named(host, "image-event");
  ASSERT_EQ(images.size(), shell::event_window + 1);
  EXPECT_EQ(images.back().payload["data"], json::parse("[2,0,0,255]"));
  EXPECT_TRUE(events_named(host, "vnc-error-event").empty());
  slot_client(host)->stop();
  EXPECT_TRUE(wait_for([&] { return slot_client(host)->finished(); }));
  old_server.join();
  new_server.join();
}

}  // namespace
}  // namespace qvl::app
