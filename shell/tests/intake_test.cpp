// Command intake: origin check, grants, routing to plug-ins, shell areas and
// the application's dispatcher, the shell's own texts, channels, page events.
#include "shell/plugins.hpp"
#include "shell/testing/fake_host.hpp"

#include "runtime/task.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace qvl::shell;
using qvl::shell::testing::Answer;
using qvl::shell::testing::FakeHost;
using nlohmann::json;

namespace {

// A plug-in "tosk" and an application dispatcher that record what reached them.
struct Recorder {
  // Guards seen, which the dispatchers append to through add while the test body reads it through
  // all.
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard g(mu);
    seen.push_back(std::move(s));
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<std::string> all() {
    std::lock_guard g(mu);
    return seen;
  }
};

// Both dispatchers share one contract: false declines the command, which the caller sees as "not
// found", and true takes it, with the answer going through req.reply. Each handler holds its own
// shared_ptr to the recorder, so rec stays valid as long as the handler exists.
Builder recording_builder(std::shared_ptr<Recorder> rec) {
  Plugin tosk{"tosk", {}, [rec](App&, InvokeRequest& req) {
                if (req.cmd == "throws") throw std::runtime_error("boom");
                if (req.cmd == "forgets") return true;  // takes the call and drops the responder
                if (req.cmd != "push_file" && req.cmd != "pull_file" && req.cmd != "connect_device") return false;
                // Recorded only once the command is accepted, so a declined, throwing or forgotten
                // call leaves no trace in the recorder.
                rec->add("tosk:" + req.cmd);
                // Echoes what the plug-in was handed, which lets a test see the name and arguments
                // after routing.
                req.reply.ok(json{{"cmd", req.cmd}, {"args", req.args}});
                return true;
              }};
  return Builder()
                       .plugin(opener_plugin())
                       .plugin(std::move(tosk))
                       .plugin(dialog_plugin())
                       .plugin(process_plugin())
                       .invoke_handler([rec](App& app, InvokeRequest& req) {
                         if (req.cmd != "get_wifi_ssids" && req.cmd != "upload_file") return false;
                         rec->add("app:" + req.cmd);
                         if (req.cmd == "upload_file") {
                           // Reports progress on its channel, then answers from a task.
                           auto ch = req.channel("onProgress");
                           // The channel and responder are passed as coroutine parameters, not
                           // captured: parameters are moved into the coroutine frame, while
                           // captures would live in the temporary lambda and be gone once this
                           // statement ends.
                           qvl::runtime::spawn_detached(
                               app.executor(),
                               [](std::optional<Channel> c, Responder r) -> asio::awaitable<void> {
                                 // Sends 10, 50 and 100 in that order. The channel is optional, so
                                 // a call without one skips the sends and is still answered.
                                 for (int p : {10, 50, 100})
                                   if (c) c->send(json{{"percent", p}});
                                 // Must stay after the sends: the channel test reads its messages
                                 // as soon as this answer arrives and expects them all.
                                 r.ok_null();
                                 co_return;
                               }(ch, std::move(req.reply)),
                               "upload test");
                           // True although nothing has been answered yet, because the responder
                           // now belongs to the task.
                           return true;
                         }
                         req.reply.ok(json::array());
                         return true;
                       });
}

}  // namespace

// Prefixed commands without a grant are refused with the permission text, whether or not a handler
// exists. The plug-in would accept pull_file, so its refusal shows that the grant check comes
// first. Matching is case-sensitive, as Push_file shows. Names without a prefix that nobody takes
// end in "not found" instead.
TEST(Intake, GrantsDecideBeforeAnyDispatcher) {
  auto rec = std::make_shared<Recorder>();
  FakeHost host{recording_builder(rec)};
  struct Case {
    std::string cmd;
    bool ok;
    std::string error;
  } cases[] = {
      {"plugin:tosk|push_file", true, ""},
      {"plugin:tosk|connect_device", true, ""},
      {"plugin:tosk|pull_file", false, permission_denied_text("plugin:tosk|pull_file", "main")},
      {"plugin:tosk|Push_file", false, permission_denied_text("plugin:tosk|Push_file", "main")},
      {"plugin:nope|push_file", false, permission_denied_text("plugin:nope|push_file", "main")},
      {"shell:window|set_resizable", false, permission_denied_text("shell:window|set_resizable", "main")},
      {"shell:window|set_decorations", false, permission_denied_text("shell:window|set_decorations", "main")},
      {"shell:window|hide", false, permission_denied_text("shell:window|hide", "main")},
      {"get_wifi_ssids", true, ""},
      {"get_laser_statu", false, "Command get_laser_statu not found"},
      {"Get_wifi_ssids", false, "Command Get_wifi_ssids not found"},
  };
  for (const auto& c : cases) {
    auto a = host.call(c.cmd);
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << a.error;
    if (!c.ok) {
      EXPECT_EQ(a.error, c.error) << c.cmd;
    }
  }
  // The exact list proves that no refused command reached a dispatcher, not merely that its caller
  // got an error.
  EXPECT_EQ(rec->all(), (std::vector<std::string>{"tosk:push_file", "tosk:connect_device", "app:get_wifi_ssids"}));
}

TEST(Intake, PluginGetsBareNameAndArguments) {
  auto rec = std::make_shared<Recorder>();
  FakeHost host{recording_builder(rec)};
  auto a = host.call("plugin:tosk|push_file", {{"localPath", "/tmp/a"}, {"remotePath", "/b"}});
  ASSERT_TRUE(a.ok) << a.error;
  // The "plugin:tosk|" prefix is used for routing and is gone by the time the plug-in sees the
  // name.
  EXPECT_EQ(a.data["cmd"], "push_file");
  EXPECT_EQ(a.data["args"]["localPath"], "/tmp/a");
}

TEST(Intake, DispatcherFaultsStillAnswer) {
  auto rec = std::make_shared<Recorder>();
  FakeHost host{recording_builder(rec)};
  // Granted names that the plug-in declines, throws on, or drops: the test
  // context's grants are the real ones, so use a granted name for each.
  auto declined = host.call("plugin:tosk|serial_close");
  EXPECT_EQ(declined.error, "Command plugin:tosk|serial_close not found");
  Context ctx = FakeHost::test_context();
  // Without these added grants the two calls would be refused before reaching the plug-in, and its
  // faults would go untested. The additions go into a local copy of the context, used only by
  // host2.
  ctx.grants.capabilities[0].commands.push_back("plugin:tosk|throws");
  ctx.grants.capabilities[0].commands.push_back("plugin:tosk|forgets");
  FakeHost host2{recording_builder(rec), ctx};
  auto thrown = host2.call("plugin:tosk|throws");
  EXPECT_FALSE(thrown.ok);
  EXPECT_NE(thrown.error.find("boom"), std::string::npos);
  // The handler returned true and let the responder go unused; the page must still get a failure
  // that names the command, or its call would wait without end.
  auto forgotten = host2.call("plugin:tosk|forgets");
  EXPECT_FALSE(forgotten.ok);
  EXPECT_NE(forgotten.error.find("plugin:tosk|forgets"), std::string::npos);
}

TEST(Intake, ForeignOriginsAndBrokenMessagesReachNothing) {
  auto rec = std::make_shared<Recorder>();
  FakeHost host{recording_builder(rec)};
  // A well-formed call to a command that works, so the address it is posted from is the only
  // reason for it to fail.
  const std::string invoke = json{{"kind", "invoke"}, {"id", 900}, {"cmd", "get_wifi_ssids"}, {"args", json::object()}}.dump();
  for (const char* url : {"https://evil.example/", "qvl://app.evil/", "about:blank", ""}) host.post_raw(invoke, url);
  // These are not JSON, not an object, lack a numeric id, or have an incomplete or unknown kind.
  // No answer is awaited for them; the recorder check at the end shows that none was dispatched.
  for (const char* text : {"not json", "[1,2]", R"({"kind":"invoke","cmd":"get_wifi_ssids"})",
                           R"({"kind":"invoke","id":"7","cmd":"get_wifi_ssids"})", R"({"kind":"emit"})", R"({"kind":"zzz"})"})
    host.post_raw(text);
  // With a usable id, a broken call can be answered: 901 has an array where an object is needed,
  // and 902 has no command.
  host.post_raw(R"({"kind":"invoke","id":901,"cmd":"get_wifi_ssids","args":[1]})");
  host.post_raw(R"({"kind":"invoke","id":902})");
  auto bad_args = host.wait_answer(901);
  EXPECT_FALSE(bad_args.ok);
  EXPECT_EQ(bad_args.error, "arguments of command get_wifi_ssids must be a JSON object");
  EXPECT_FALSE(host.wait_answer(902).ok);
  // A proper call still works afterwards, and nothing else got through.
  EXPECT_TRUE(host.call("get_wifi_ssids").ok);
  // The successful call above was posted after the foreign ones, so a zero wait is enough here: an
  // answer to 900 would already have been produced.
  EXPECT_FALSE(host.wait_answer(900, std::chrono::milliseconds(0)).ok);
  // The single entry comes from the proper call just above.
  EXPECT_EQ(rec->all(), std::vector<std::string>{"app:get_wifi_ssids"});
}

TEST(Intake, ChannelMessagesArriveInOrderBeforeTheAnswer) {
  auto rec = std::make_shared<Recorder>();
  FakeHost host{recording_builder(rec)};
  // The number 31 ties the argument to the messages: what the handler sends on onProgress is
  // collected under that channel id.
  auto a = host.call("upload_file", {{"onProgress", FakeHost::channel_arg(31)}});
  ASSERT_TRUE(a.ok) << a.error;
  // The answer was read after the channel messages, so they are all there.
  auto msgs = host.channel_messages(31);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["percent"], 10);
  EXPECT_EQ(msgs[2]["percent"], 100);
}

TEST(Intake, PageEventsReachBackEndListenersAndThePage) {
  FakeHost host{Builder().setup([](App& app) {
    // The state has to be in place before an event arrives, as the listener looks it up and writes
    // to it without a check.
    app.manage(std::make_shared<std::vector<std::string>>());
    (void)app.create_window(WindowConfig{"main", "Quelt Vantrel Laser", 1072, 812, false, "index.html"});
    // The payload arrives as a string_view; emplace_back makes an owned string of it, so the
    // stored text doesn't depend on the event's buffer.
    app.listen("mouse-event", [&app](std::string_view payload) {
      app.state<std::vector<std::string>>()->emplace_back(payload);  // main thread only
    });
  })};
  host.emit("mouse-event", {{"offset_x", 3}, {"offset_y", 4}, {"buttons", 1}});
  auto ev = host.wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "mouse-event");
  EXPECT_EQ(ev[0].payload["offset_y"], 4);
  std::vector<std::string> got;
  // Read on the main thread because the listener writes there and the vector has no lock.
  host.run_on_main([&] { got = *host.app().state<std::vector<std::string>>(); });
  // The listener gets JSON text, and nlohmann's default object sorts its keys, so buttons comes
  // first although the page listed it last.
  EXPECT_EQ(got, std::vector<std::string>{R"({"buttons":1,"offset_x":3,"offset_y":4})"});
}

TEST(WindowOps, GrantedOperationsWork) {
  FakeHost host{Builder()};
  auto size = host.call("shell:window|inner_size");
  ASSERT_TRUE(size.ok) << size.error;
  EXPECT_EQ(size.data, (json{{"width", 1072}, {"height", 812}}));
  EXPECT_EQ(host.call("shell:window|title").data, "Quelt Vantrel Laser");
  EXPECT_EQ(host.call("shell:window|is_resizable").data, false);
  EXPECT_EQ(host.call("shell:window|get_all_windows").data, json::array({"main"}));
  ASSERT_TRUE(host.call("shell:window|set_size", {{"width", 1372}, {"height", 812}}).ok);
  EXPECT_EQ(host.window_state().inner_size.width, 1372);
  // Numbers in string form are refused, not converted, and so is a zero width.
  EXPECT_FALSE(host.call("shell:window|set_size", {{"width", "1372"}, {"height", 812}}).ok);
  EXPECT_FALSE(host.call("shell:window|set_size", {{"width", 0}, {"height", 812}}).ok);
  // Still the 1372 set earlier, so neither refused call changed the window.
  EXPECT_EQ(host.window_state().inner_size.width, 1372);
  ASSERT_TRUE(host.call("shell:window|set_position", {{"x", 10}, {"y", 20}}).ok);
  EXPECT_EQ(host.call("shell:window|outer_position").data, (json{{"x", 10}, {"y", 20}}));
  ASSERT_TRUE(host.call("shell:window|toggle_maximize").ok);
  EXPECT_EQ(host.call("shell:window|is_maximized").data, true);
  EXPECT_TRUE(host.call("shell:window|center").ok);
  auto mon = host.call("shell:window|monitor_from_point", {{"x", 5}, {"y", 5}});
  EXPECT_EQ(mon.data["size"]["width"], 1920);
  // The point lies left of the monitor; finding none is a null result and not an error.
  EXPECT_EQ(host.call("shell:window|monitor_from_point", {{"x", -5}, {"y", 5}}).data, nullptr);
  EXPECT_EQ(host.call("shell:app|version").data, "3.0.0");
}

TEST(Dialogs, OpenSaveAndQuestionsGoThroughTheHostDialogs) {
  FakeHost host{Builder().plugin(dialog_plugin())};
  // Queues one result for the fake dialogs. The open call below uses it up, which leaves nothing
  // for the save call.
  host.dialogs().push_path("/home/op/logo.png");
  auto picked = host.call("shell:dialog|open",
                          {{"title", "Dosya Seç"}, {"filters", json::array({{{"name", "Görsel"}, {"extensions", {"png", "jpg"}}}})}});
  ASSERT_TRUE(picked.ok) << picked.error;
  EXPECT_EQ(picked.data, "/home/op/logo.png");
  auto cancelled = host.call("shell:dialog|save", {{"defaultPath", "cihazlar.json"}});
  // Cancelling is a normal outcome: the call succeeds with null in place of a path.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.data, nullptr);
  auto reqs = host.dialogs().file_requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].title, "Dosya Seç");
  ASSERT_EQ(reqs[0].filters.size(), 1u);
  EXPECT_EQ(reqs[0].filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(reqs[1].default_path, "cihazlar.json");

  // Only one answer is queued: ask takes the true, and confirm, finding none left, comes back
  // false.
  host.dialogs().push_bool(true);
  EXPECT_EQ(host.call("shell:dialog|ask", {{"message", "Emin misiniz?"}, {"kind", "warning"}}).data, true);
  EXPECT_EQ(host.call("shell:dialog|confirm", {{"message", "Tamam?"}}).data, false);
  EXPECT_TRUE(host.call("shell:dialog|message", {{"message", "Bitti"}}).ok);
  auto msgs = host.dialogs().message_requests();
  // Three requests, because ask, confirm and message all go through the same list.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].kind, MessageKind::warning);

  // Filters that are not an array, a filter without extensions, and a title that is not text.
  for (const json& bad : {json{{"filters", "png"}}, json{{"filters", json::array({{{"name", "x"}}})}}, json{{"title", 5}}})
    EXPECT_FALSE(host.call("shell:dialog|open", bad).ok) << bad.dump();
  EXPECT_FALSE(host.call("shell:dialog|ask", json::object()).ok);
  EXPECT_FALSE(host.call("shell:dialog|message", {{"message", "x"}, {"kind", "loud"}}).ok);
  // Still the two requests from before: bad arguments are refused before a dialog is asked for.
  EXPECT_EQ(host.dialogs().file_requests().size(), 2u);
}

TEST(Opener, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://www.quelt.com/", true}, {"http://example.com", true}, {"HTTPS://x.y/z?a=1#b", true},
      {"mailto:destek@quelt.com", true}, {"tel:+902121234567", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {"qvl://app/", false},        {"https:/x", false},
      {"https://", false},              {"https:///x", false},        {"http://a b", false},
      {"https://x\n--help", false},     {"-https://x", false},        {"mailto:", false},
      {"", false},                      {"ftp://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.ok) << c.url;
  FakeHost host{Builder().plugin(opener_plugin())};
  // Goes through the host to show that the command applies the same rule and repeats the refused
  // address in its error.
  auto refused = host.call("shell:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(refused.error, "the opener may not open file:///etc/passwd");
  EXPECT_FALSE(host.call("shell:opener|open_url", json::object()).ok);
}

TEST(Process, ExitEndsTheLoopWithTheCode) {
  FakeHost host{Builder().plugin(process_plugin())};
  EXPECT_FALSE(host.call("shell:process|exit", {{"code", "3"}}).ok);
  // A code of the wrong type must leave the application running, seen here as an exit code that is
  // still unset.
  EXPECT_FALSE(host.exit_code());
  // The page gets its answer even though this call ends the loop.
  EXPECT_TRUE(host.call("shell:process|exit", {{"code", 3}}).ok);
  EXPECT_EQ(host.exit_code(), 3);
}
