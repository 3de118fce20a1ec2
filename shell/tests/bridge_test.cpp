// Answers and events to the page: inline and fetched payloads, order,
// back-pressure, reloads; and the script text the host evaluates.
#include "shell/bridge.hpp"
#include "shell/testing/fake_host.hpp"

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "shell/async_runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

using namespace qvl::shell;
using qvl::shell::testing::FakeHost;
using qvl::shell::testing::FakeHostOptions;
using nlohmann::json;

namespace {

std::string big_payload(std::size_t approx) {
  json j = {{"data", std::string(approx, 'x')}, {"n", 7}};
  return j.dump();
}

std::future<void> run_on_runtime(asio::awaitable<void> body) {
  return asio::co_spawn(async_runtime().executor(), std::move(body), asio::use_future);
}

// Sends `count` events {"s": stream, "i": 0..} through the stream path.
// (Plain text, not a braced value: see runtime/await_rule.hpp.)
asio::awaitable<void> stream_events(App& app, int stream, int count, std::atomic<int>* sent) {
  for (int i = 0; i < count; ++i) {
    std::string payload = "{\"s\":" + std::to_string(stream) + ",\"i\":" + std::to_string(i) + "}";
    auto err = co_await app.emit_stream(std::string_view("frame"), std::move(payload));
    if (err) throw std::runtime_error(*err);
    if (sent) ++*sent;
  }
}

// "answer" answers with args.value as it is (ok_raw); "fail" fails with the
// text args.text.
Builder answering_builder() {
  return Builder().invoke_handler([](App&, InvokeRequest& req) {
    if (req.cmd == "answer") {
      req.reply.ok_raw(req.args.at("value").dump());
      return true;
    }
    if (req.cmd == "fail") {
      req.reply.err(req.args.at("text").get<std::string>());
      return true;
    }
    return false;
  });
}

// The messages of the answers dispatched so far, by call id; waits up to
// 10 s for `count` of them (commands answer from the runtime's threads).
std::map<std::int64_t, json> answer_notices(const FakeHost& host, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::map<std::int64_t, json> out;
  for (;;) {
    out.clear();
    for (const auto& s : host.scripts()) {
      auto m = json::parse(s.substr(24, s.size() - 25));
      if (m["kind"] != "answer") continue;
      const auto id = m["id"].get<std::int64_t>();
      out[id] = std::move(m);
    }
    if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

TEST(DispatchScript, EscapesLineSeparatorsAndStaysJson) {
  const std::string text = json{{"t", "a\u2028b\u2029c</script>\"'"}}.dump();
  auto s = dispatch_script(text);
  ASSERT_TRUE(s.starts_with("window.__QVL__.dispatch(") && s.ends_with(")"));
  EXPECT_EQ(s.find("\u2028"), std::string::npos);
  EXPECT_EQ(s.find("\u2029"), std::string::npos);
  auto inner = s.substr(24, s.size() - 25);
  EXPECT_EQ(json::parse(inner)["t"], "a\u2028b\u2029c</script>\"'");
}

TEST(AppUrl, EntryPageOpensAtTheRoot) {
  EXPECT_EQ(start_url("index.html"), "qvl://app/");
  EXPECT_EQ(start_url("/index.html"), "qvl://app/");
  EXPECT_EQ(start_url("select-device"), "qvl://app/select-device");
  EXPECT_EQ(start_url(""), "qvl://app/");
}

TEST(AppUrl, OnlyTheEmbeddedOrigin) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"qvl://app/index.html", true}, {"qvl://app", true},          {"QVL://App/x", true},
      {"qvl://app?x=1", true},        {"qvl://app.evil/", false},   {"qvl://apple/", false},
      {"qvl://app@evil/", false},     {"https://app/", false},      {"about:blank", false},
      {"", false},                    {"qvl://evil/app/", false},   {"file:///qvl://app/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.ok) << c.url;
}

TEST(Events, SmallInlineLargeFetchedSameParsedPayload) {
  FakeHost host{Builder()};
  const std::string small = R"({"file_name":"a.png","percent":40})";
  const std::string large = big_payload(40 * 1024);
  ASSERT_FALSE(host.app().emit("upload-progress-event", small));
  ASSERT_FALSE(host.app().emit("image-event", large));
  ASSERT_FALSE(host.app().emit("vnc-error-event", "null"));
  auto ev = host.wait_events(3);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].seq, 1);
  EXPECT_FALSE(ev[0].fetched);
  EXPECT_EQ(ev[0].payload, json::parse(small));
  EXPECT_TRUE(ev[1].fetched);
  EXPECT_EQ(ev[1].payload, json::parse(large));
  EXPECT_EQ(ev[2].payload, nullptr);
  EXPECT_EQ(ev[2].seq, 3);
  // The large payload never went into a script.
  for (const auto& s : host.scripts()) EXPECT_LT(s.size(), 1024u);
}

TEST(Events, PayloadIsServedOnceAndForgottenOnAck) {
  FakeHostOptions o;
  o.auto_fetch = false;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  ASSERT_FALSE(host.app().emit("video-frame", big_payload(64 * 1024)));
  ASSERT_FALSE(host.app().emit("video-frame", big_payload(64 * 1024)));
  auto bridge = host.app().window_bridge("main");
  host.run_on_main([] {});
  // Unfetched events never reach the page's listeners in this fake, so read
  // the notice from the script.
  std::vector<std::string> fetch_paths;
  for (const auto& s : host.scripts()) {
    auto m = json::parse(s.substr(24, s.size() - 25));
    if (m.contains("fetch")) fetch_paths.push_back(m["fetch"]);
  }
  ASSERT_EQ(fetch_paths.size(), 2u);
  EXPECT_NE(fetch_paths[0], fetch_paths[1]);
  EXPECT_EQ(bridge->stored_payloads(), 2u);
  auto first = host.fetch(fetch_paths[0]);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.mime, "application/json");
  EXPECT_EQ(json::parse(first.body)["n"], 7);
  EXPECT_EQ(host.fetch(fetch_paths[0]).status, 404);
  EXPECT_EQ(bridge->stored_payloads(), 1u);
  // Acknowledged without a fetch: dropped all the same.
  host.ack(2);
  host.run_on_main([] {});
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  EXPECT_EQ(host.fetch(fetch_paths[1]).status, 404);
  EXPECT_EQ(host.fetch("/__payload/0123456789abcdef0123456789abcdef").status, 404);
}

TEST(Events, StreamWaitsForTheWindowAndKeepsOrder) {
  FakeHostOptions o;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  auto& app = host.app();
  constexpr int total = 10;
  std::atomic<int> sent{0};
  auto done = run_on_runtime(stream_events(app, 0, total, &sent));
  auto first = host.wait_events(event_window);
  ASSERT_EQ(first.size(), event_window);
  // The stream is held at the window: nothing more reaches the page.
  host.run_on_main([] {});
  EXPECT_EQ(app.window_bridge("main")->in_flight(), event_window);
  EXPECT_LE(sent.load(), static_cast<int>(event_window));
  for (int seq = 1; seq <= total; ++seq) {
    host.wait_events(static_cast<std::size_t>(seq));
    host.ack(seq);
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  done.get();
  auto all = host.wait_events(total);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) {
    EXPECT_EQ(all[static_cast<std::size_t>(i)].seq, i + 1);
    EXPECT_EQ(all[static_cast<std::size_t>(i)].payload["i"], i);
  }
}

TEST(Events, ConcurrentStreamsNeverOverfillTheWindow) {
  FakeHostOptions o;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  auto& app = host.app();
  std::vector<std::future<void>> streams;
  for (int s = 0; s < 3; ++s)
    streams.push_back(run_on_runtime(stream_events(app, s, 20, nullptr)));
  std::size_t acked = 0;
  while (acked < 60) {
    auto ev = host.wait_events(acked + 1);
    ASSERT_GT(ev.size(), acked);
    EXPECT_LE(app.window_bridge("main")->in_flight(), event_window);
    EXPECT_LE(ev.size() - acked, event_window);
    host.ack(ev[acked].seq);
    ++acked;
  }
  for (auto& f : streams) ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Each stream's own events stay in its order.
  std::vector<int> next(3, 0);
  for (const auto& e : host.events()) {
    int s = e.payload["s"];
    EXPECT_EQ(e.payload["i"], next[static_cast<std::size_t>(s)]++);
  }
}

TEST(Events, ReloadStartsOverAndDropsTheOldPage) {
  FakeHostOptions o;
  o.auto_ack = false;
  o.auto_fetch = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(host.app().emit("e", big_payload(40000)));
  host.wait_events(0);
  host.run_on_main([] {});
  auto bridge = host.app().window_bridge("main");
  EXPECT_EQ(bridge->stored_payloads(), 3u);
  host.reload();
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  EXPECT_EQ(bridge->in_flight(), 0u);
  ASSERT_FALSE(host.app().emit("e", "1"));
  host.run_on_main([] {});
  auto last = host.scripts().back();
  EXPECT_EQ(json::parse(last.substr(24, last.size() - 25))["seq"], 1);
}

TEST(Events, EmitRefusesBrokenJsonAndAFullBacklog) {
  FakeHostOptions o;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  EXPECT_TRUE(host.app().emit("e", "{\"a\":"));
  EXPECT_TRUE(host.app().emit("e", "\"\xff\""));
  std::optional<std::string> err;
  std::size_t n = 0;
  while (!err && n < event_backlog_limit + event_window + 10) {
    err = host.app().emit("e", "0");
    ++n;
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(n, event_backlog_limit + event_window + 1);
}

TEST(Events, BackEndListenersGetEmittedEventsToo) {
  FakeHost host{Builder()};
  std::vector<std::string> got;
  std::mutex mu;
  auto id = host.app().listen("upload-progress-event", [&](std::string_view p) {
    std::lock_guard g(mu);
    got.emplace_back(p);
  });
  ASSERT_FALSE(host.app().emit("upload-progress-event", R"({"percent":5})"));
  ASSERT_FALSE(host.app().emit("other", "1"));
  host.app().unlisten(id);
  ASSERT_FALSE(host.app().emit("upload-progress-event", R"({"percent":6})"));
  std::lock_guard g(mu);
  EXPECT_EQ(got, std::vector<std::string>{R"({"percent":5})"});
}

TEST(Answers, LargeOnesGoByFetchAndReadTheSameAsInline) {
  FakeHost host{answering_builder()};
  // A file's bytes as read_bytes writes them, and text that needs escaping
  // in a script (line separators, quotes, non-ASCII).
  json bytes = json::array();
  for (int i = 0; i < 20000; ++i) bytes.push_back(i % 256);
  const json text = std::string("ğüş \u2028 \u2029 \"</script>' ") + std::string(40000, 'q');
  struct Case {
    const char* name;
    json value;
    bool fetched;
  } cases[] = {
      {"small", json{{"n", 1}, {"t", "ğ\u2028"}}, false},
      {"just under the limit", std::string(inline_payload_limit - 2, 'a'), false},
      {"just over the limit", std::string(inline_payload_limit - 1, 'a'), true},
      {"bytes", bytes, true},
      {"text", text, true},
  };
  for (const auto& c : cases) {
    auto a = host.call("answer", {{"value", c.value}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
    EXPECT_EQ(a.fetched, c.fetched) << c.name;
    EXPECT_EQ(a.data, c.value) << c.name;
  }
  // An error text over the limit is fetched too and rejects with the same text.
  auto e = host.call("fail", {{"text", text}});
  EXPECT_FALSE(e.ok);
  EXPECT_TRUE(e.fetched);
  EXPECT_EQ(e.error, text.get<std::string>());
  // No large payload went into a script, and nothing served is kept.
  for (const auto& s : host.scripts()) EXPECT_LT(s.size(), inline_payload_limit + 100);
  EXPECT_EQ(host.app().window_bridge("main")->stored_payloads(), 0u);
}

TEST(Answers, FetchedOnceAndForgottenWithThePage) {
  FakeHostOptions o;
  o.auto_fetch = false;
  FakeHost host{answering_builder(), FakeHost::test_context(), o};
  auto bridge = host.app().window_bridge("main");
  const json value = json{{"data", std::string(50000, 'z')}};
  const auto answered = host.invoke("answer", {{"value", value}});
  const auto failed = host.invoke("fail", {{"text", std::string(50000, 'e')}});
  auto notices = answer_notices(host, 2);
  ASSERT_EQ(notices.size(), 2u);
  const json& ok = notices[answered];
  const json& err = notices[failed];
  EXPECT_EQ(ok["ok"], true);
  EXPECT_FALSE(ok.contains("data"));
  EXPECT_EQ(err["ok"], false);
  EXPECT_FALSE(err.contains("error"));
  EXPECT_NE(ok["fetch"], err["fetch"]);
  EXPECT_EQ(bridge->stored_payloads(), 2u);
  auto got = host.fetch(ok["fetch"]);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.mime, "application/json");
  EXPECT_EQ(json::parse(got.body), value);
  EXPECT_EQ(host.fetch(ok["fetch"]).status, 404);
  // Never fetched: gone with the page, and a late fetch finds nothing.
  host.reload();
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  EXPECT_EQ(host.fetch(err["fetch"]).status, 404);
}
