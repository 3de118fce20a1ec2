// Managed state, build order, configuration, grants and the runtime slot.
#include "shell/async_runtime.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"
#include "shell/testing/fake_host.hpp"

#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qvl::shell;
using qvl::shell::testing::FakeHost;

namespace {
struct Slots {
  int laser_client = 0;
};
}  // namespace

TEST(State, FirstValueOfATypeStays) {
  FakeHost host{Builder()};
  auto& app = host.app();
  EXPECT_EQ(app.state<Slots>(), nullptr);
  auto first = std::make_shared<Slots>();
  first->laser_client = 7;
  app.manage(first);
  app.manage(std::make_shared<Slots>());
  ASSERT_EQ(app.state<Slots>(), first);
  EXPECT_EQ(app.state<Slots>()->laser_client, 7);
  app.manage(std::make_shared<int>(3));
  EXPECT_EQ(*app.state<int>(), 3);
}

TEST(Build, PluginSetupsRunInOrderBeforeTheSetupStepOnTheMainThread) {
  auto order = std::make_shared<std::vector<std::string>>();
  auto mk = [order](std::string name) {
    return Plugin{name, [order, name](App&) { order->push_back(name); }, {}};
  };
  bool setup_on_main = false;
  FakeHost host{Builder()
                    .plugin(mk("opener"))
                    .plugin(mk("tosk"))
                    .plugin(mk("remote"))
                    .setup([&](App& app) {
                      order->push_back("setup");
                      setup_on_main = app.host().on_main_thread();
                    })};
  EXPECT_EQ(*order, (std::vector<std::string>{"opener", "tosk", "remote", "setup"}));
  EXPECT_TRUE(setup_on_main);
}

TEST(Build, CommandTasksRunOnTheShellRuntime) {
  FakeHost host{Builder().invoke_handler([](App& app, InvokeRequest& req) {
    asio::post(app.executor(), [r = std::make_shared<Responder>(std::move(req.reply))] {
      r->ok(async_runtime().on_worker_thread());
    });
    return true;
  })};
  EXPECT_EQ(host.call("anything").data, true);
}

TEST(RuntimeSlot, SettingTwiceIsFatal) {
  // The process has runtime threads by now: re-run the binary, do not fork it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto set_twice = [] {
    static qvl::runtime::Runtime a(1);
    static qvl::runtime::Runtime b(1);
    if (!has_async_runtime()) set_async_runtime(a);
    set_async_runtime(b);
  };
  EXPECT_EXIT(set_twice(), ::testing::ExitedWithCode(101), "already set");
}

TEST(Config, BuiltInValues) {
  const auto& c = app_config();
  EXPECT_EQ(c.product_name, "Quelt Vantrel Laser");
  EXPECT_EQ(c.version, "3.0.0");
  EXPECT_TRUE(c.identifier.starts_with("com.quelt.")) << c.identifier;
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/vantrel-laser/latest.json"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.pubkey.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(c.updater.install_mode, "passive");
  const auto& icon = default_icon();
  EXPECT_EQ(icon.rgba.size(), 1024u);
  EXPECT_TRUE(std::any_of(icon.rgba.begin(), icon.rgba.end(), [](auto b) { return b != 0; }));
}

TEST(Grants, WindowMain) {
  auto g = default_grants();
  int tosk = 0, remote = 0, window = 0;
  for (const auto& c : g.capabilities[0].commands) {
    tosk += c.starts_with("plugin:tosk|");
    remote += c.starts_with("plugin:remote|");
    window += c.starts_with("shell:window|");
  }
  EXPECT_EQ(tosk, 12);  // the eleven of the screen, serial and push, and the page's key-frame request
  EXPECT_EQ(remote, 8);
  EXPECT_EQ(window, 29);
  EXPECT_FALSE(g.allows("main", "plugin:tosk|pull_file"));
  EXPECT_TRUE(g.allows("main", "plugin:tosk|push_file"));
  EXPECT_TRUE(g.allows("main", "plugin:tosk|request_keyframe"));
  EXPECT_FALSE(g.allows("other", "plugin:tosk|push_file"));
  for (const char* denied : {"shell:window|set_resizable", "shell:window|set_decorations", "shell:window|set_focus",
                             "shell:window|show", "shell:window|hide", "shell:window|close", "shell:window|set_title"})
    EXPECT_FALSE(g.allows("main", denied)) << denied;
  EXPECT_TRUE(needs_grant("shell:dialog|open"));
  EXPECT_FALSE(needs_grant("get_laser_status"));
}
