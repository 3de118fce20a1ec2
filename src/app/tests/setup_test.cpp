/*
 * Runs the real application builder against a fake shell host and checks what the setup step
 * leaves behind: the window, the managed states, command dispatch and the path of pointer events.
 * Tests that need a host get a freshly started one from `started`, so no state carries over
 * between them. Pointer events go in through `host.emit`, pass the "mouse-event" listener and end
 * in the queue held by AppState, from which `take` draws them.
 */
#include "app/app/lib.hpp"
#include "app/core/state.hpp"
#include "app/core/vnc_input.hpp"

#include "platform/os_error.hpp"
#include "shell/testing/fake_host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace qvl::app {
namespace {

using nlohmann::json;
using shell::testing::FakeHost;

shell::testing::FakeHostOptions no_default_window() {
  shell::testing::FakeHostOptions o;
  // With the host's own window left out, the window the tests look at can only come from setup's
  // create_window call.
  o.create_main_window = false;  // setup must make it
  return o;
}

FakeHost started() {
  return FakeHost(make_builder(std::make_shared<BindingsBuilder>(make_bindings_builder()), build_command_table()),
                  FakeHost::test_context(), no_default_window());
}

// Takes `count` pointer events from the VNC input queue, waiting for them.
std::vector<PointerEvent> take(shell::App& app, std::size_t count) {
  auto state = app.state<AppState>();
  auto f = asio::co_spawn(
      app.executor(),
      [state, count]() -> asio::awaitable<std::vector<PointerEvent>> {
        auto rx = co_await state->vnc_input->lock();
        std::vector<PointerEvent> out;
        // An empty result from recv ends the loop early, so the vector can be shorter than
        // `count`; callers check its size before they index it.
        while (out.size() < count) {
          auto e = co_await rx->recv();
          if (!e) break;
          out.push_back(*e);
        }
        co_return out;
      },
      asio::use_future);
  // Blocks the test thread until the coroutine ends. With fewer than `count` events sent and the
  // queue still open, this would wait without limit.
  return f.get();
}

TEST(app_setup, FatalPrintsItsMessageAndExitsWith101) {
  // The threadsafe style starts the test binary afresh for the death test instead of only forking,
  // which matters in a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("Failed building the Runtime"), ::testing::ExitedWithCode(FATAL_EXIT_CODE),
              "^Failed building the Runtime\n$");
}

TEST(app_setup, PluginOrder) {
  std::vector<std::string> names;
  for (const auto& p : plugins()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"opener", "tosk", "remote", "dialog", "updater", "process"}));
#ifdef QVL_HAVE_REMOTE
  // The name check above would also pass for the name-only plug-in, so a build with the remote
  // module must show a dispatcher as well.
  EXPECT_TRUE(remote_plugin().dispatch);
#endif
}

TEST(app_setup, WindowAndStatesAfterSetup) {
  auto host = started();
  auto w = host.window_state();
  EXPECT_EQ(w.title, "Quelt Vantrel Laser");
  EXPECT_EQ(w.inner_size.width, 1072);
  EXPECT_EQ(w.inner_size.height, 812);
  EXPECT_FALSE(w.resizable);

  auto& app = host.app();
  auto s = app.state<AppState>();
  ASSERT_TRUE(s);
  // The locks are tried, not awaited, since a test body is no coroutine.
  EXPECT_EQ(*s->laser_client->try_lock().value(), nullptr);
  EXPECT_EQ(*s->vnc_client->try_lock().value(), nullptr);
  EXPECT_EQ(*s->current_ip->try_lock().value(), std::nullopt);
  EXPECT_EQ(s->vnc_input->try_lock().value()->size(), 0u);
  auto l = app.state<LaserSerialState>();
  ASSERT_TRUE(l);
  EXPECT_EQ(*l->link->try_lock().value(), nullptr);
  EXPECT_TRUE(app.state<EventRegistry>());

  // A second AppState is dropped; the first, with its contents, stays.
  *s->current_ip->try_lock().value() = "10.0.0.5";
  // The text just stored in current_ip marks the first state: a fresh AppState holds nullopt
  // there, so a replacement would show.
  auto [tx, rx] = runtime::make_bounded_queue<PointerEvent>(1);
  app.manage(std::make_shared<AppState>(make_app_state(std::move(rx))));
  EXPECT_EQ(app.state<AppState>(), s);
  EXPECT_EQ(*s->current_ip->try_lock().value(), "10.0.0.5");
}

TEST(app_setup, ApplicationCommandsAreDispatched) {
  auto host = started();
  auto a = host.call("read_bytes", {{"path", "/nonexistent-qvl-folder/x"}});
  EXPECT_FALSE(a.ok);
  // The folder itself is missing, not just the file, hence path_not_found. The number comes from
  // os_codes because it differs between platforms.
  const std::string missing_folder = "(os error " + std::to_string(platform::os_codes().path_not_found) + ")";
  EXPECT_NE(a.error.find(missing_folder), std::string::npos) << a.error;
  a = host.call("no_such_command");
  EXPECT_EQ(a.error, "Command no_such_command not found");
  if (build_command_table()->find("get_laser_status")) {  // with the laser module linked in
    a = host.call("get_laser_status");
    EXPECT_EQ(a.error, "Laser serial bağlantısı yok");
  }
  if (build_command_table()->find("wifi_permission_state")) {  // with the Wi-Fi module linked in
    EXPECT_EQ(host.call("wifi_permission_state").data, "authorized");
  }
}

TEST(app_setup, MouseEventsFromThePageReachTheQueueInOrder) {
  auto host = started();
  host.emit("mouse-event", {{"offset_x", 1023}, {"offset_y", 639}, {"buttons", 1}});
  host.emit("mouse-event", {{"offset_x", 1}, {"offset_y", -1}, {"buttons", 1}});  // ignored
  host.emit("mouse-event", json::array({5, 6, 2}));
  for (int i = 0; i < 200; ++i) host.emit("mouse-event", {{"offset_x", i}, {"offset_y", 0}, {"buttons", i % 2}});
  // Of the 203 events sent, the one with offset_y -1 falls outside 0..65535 and is dropped: 1 + 1
  // + 200 = 202.
  auto got = take(host.app(), 202);
  ASSERT_EQ(got.size(), 202u);
  EXPECT_EQ(got[0], (PointerEvent{1023, 639, 1}));
  // The array form is read by position. The page's bit 2 is the right button, which is 4 in the
  // RFB mask.
  EXPECT_EQ(got[1], (PointerEvent{5, 6, 4}));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i) + 2],
              (PointerEvent{static_cast<std::uint16_t>(i), 0, static_cast<std::uint8_t>(i % 2)}));
  }
}

TEST(app_setup, StaleInputIsDiscardedForANewSession) {
  auto host = started();
  auto& app = host.app();
  for (int i = 0; i < 3; ++i) host.emit("mouse-event", {{"offset_x", i}, {"offset_y", 0}, {"buttons", 1}});
  // Emptying the queue here leaves the next five events as the only stale ones.
  auto before = take(app, 3);
  ASSERT_EQ(before.size(), 3u);
  for (int i = 0; i < 5; ++i) host.emit("mouse-event", {{"offset_x", i}, {"offset_y", 0}, {"buttons", 1}});
  host.run_on_main([] {});  // the page's events have been handed to the listener
  auto state = app.state<AppState>();
  auto f = asio::co_spawn(
      app.executor(),
      [&app, state]() -> asio::awaitable<void> {
        // The receiver's lock is held during the discard and released when the coroutine ends,
        // before `take` asks for it.
        auto rx = co_await state->vnc_input->lock();
        co_await discard_stale_vnc_input(app, *rx);
      },
      asio::use_future);
  f.get();
  host.emit("mouse-event", {{"offset_x", 77}, {"offset_y", 0}, {"buttons", 0}});
  auto after = take(app, 1);
  ASSERT_EQ(after.size(), 1u);
  // Had a stale event survived, x would be one of 0 to 4 here.
  EXPECT_EQ(after[0].x, 77);
}

}  // namespace
}  // namespace qvl::app
