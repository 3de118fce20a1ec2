// Answers and events to the page: inline and fetched payloads, order,
// back-pressure, reloads; and the script text the host evaluates.
#include "shell/bridge.hpp"
#include "shell/testing/fake_host.hpp"
#include "toolkit/json_write.hpp"
#include "toolkit/payload.hpp"

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "shell/async_runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace qvl::shell;
using qvl::shell::testing::FakeHost;
using qvl::shell::testing::FakeHostOptions;
using nlohmann::json;
using namespace std::chrono_literals;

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

// The batches dispatched so far.
std::vector<json> batches(const FakeHost& host) {
  std::vector<json> out;
  for (const auto& s : host.scripts()) out.push_back(json::parse(s.substr(24, s.size() - 25)));
  return out;
}

// The messages of the answers dispatched so far, by call id, each with its
// batch's "fetch"; waits up to 10 s for `count` of them (commands answer
// from the runtime's threads).
std::map<std::int64_t, json> answer_notices(const FakeHost& host, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::map<std::int64_t, json> out;
  for (;;) {
    out.clear();
    for (const auto& b : batches(host)) {
      for (auto m : b["messages"]) {
        if (m["kind"] != "answer") continue;
        if (b.contains("fetch")) m["fetch"] = b["fetch"];
        const auto id = m["id"].get<std::int64_t>();
        out[id] = std::move(m);
      }
    }
    if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Counts the commands that ran; each answers null.
Builder counting_builder(std::atomic<int>& ran) {
  return Builder().invoke_handler([&ran](App&, InvokeRequest& req) {
    ++ran;
    req.reply.ok_null();
    return true;
  });
}

// A piecewise read of `body` (as the page link reads) that fails at its last `n` bytes.
BodyRead read_failing_at_end(const std::string& body, std::size_t n) {
  return [&body, n](std::size_t offset, std::span<char> out) {
    if (offset >= body.size() - n) return false;
    std::memcpy(out.data(), body.data() + offset, out.size());
    return true;
  };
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

namespace {

// A page whose one command counts its runs and answers null, and an invoke
// body for it with one byte array.
struct CountingPage {
  std::atomic<int> ran{0};
  FakeHost host{counting_builder(ran)};
  std::shared_ptr<WindowBridge> bridge = host.app().window_bridge("main");
  std::string good = invoke_body(json{{"kind", "invoke"}, {"id", 1}, {"cmd", "x"}, {"args", {{"b", json::binary({1, 2})}}}});
};

}  // namespace

TEST(PageOrigin, EachEngineOpensTheEntryPageAtItsRoot) {
  for (const auto& [origin, root] : {std::pair{webkit_page_origin, "qvl://app/"}, {edge_page_origin, "https://qvl.wxsite/"}}) {
    EXPECT_EQ(origin.start_url("index.html"), root);
    EXPECT_EQ(origin.start_url("/index.html"), root);
    EXPECT_EQ(origin.start_url(""), root);
    EXPECT_EQ(origin.start_url("select-device"), std::string(root) + "select-device");
    EXPECT_EQ(origin.path_of(root), "/");
    EXPECT_EQ(origin.path_of(std::string(root) + "a%20b/%2e?q=1#f"), "/a b/.");
  }
}

TEST(PageOrigin, OnlyTheEngineOwnOrigin) {
  struct Case {
    const char* url;
    bool webkit, edge;
  } cases[] = {
      {"qvl://app/index.html", true, false},  {"qvl://app", true, false},
      {"QVL://App/x", true, false},           {"qvl://app?x=1", true, false},
      {"qvl://app.evil/", false, false},      {"qvl://apple/", false, false},
      {"qvl://app@evil/", false, false},      {"https://app/", false, false},
      {"about:blank", false, false},          {"", false, false},
      {"qvl://evil/app/", false, false},      {"file:///qvl://app/", false, false},
      {"https://qvl.wxsite/", false, true},
      {"HTTPS://QVL.wxsite/index.html", false, true},
      {"https://qvl.wxsite", false, true},    {"http://qvl.wxsite/", false, false},
      {"https://qvl.wxsite.evil/", false, false},
      {"https://qvl.wxsite@evil/", false, false},
      {"https://evil/https://qvl.wxsite/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webkit_page_origin.holds(c.url), c.webkit) << c.url;
    EXPECT_EQ(edge_page_origin.holds(c.url), c.edge) << c.url;
    EXPECT_EQ(webkit_page_origin.path_of(c.url).has_value(), c.webkit) << c.url;
  }
  // What wx gives the Edge handler's GetFile, as a URL of its origin.
  EXPECT_EQ(edge_handler_url("qvl:index.html"), "https://qvl.wxsite/index.html");
  EXPECT_EQ(edge_handler_url("qvl:__invoke"), "https://qvl.wxsite/__invoke");
  EXPECT_EQ(edge_handler_url("qvl:/assets/a.js"), "https://qvl.wxsite/assets/a.js");
  EXPECT_EQ(edge_handler_url("https://qvl.wxsite/__payload/ab"), "https://qvl.wxsite/__payload/ab");
}

// The page checks and asset paths of a window follow its engine's origin.
TEST(PageOrigin, TheBridgeServesAndHearsOnlyItsEngineOrigin) {
  CountingPage page;
  auto& host = page.host;
  auto& ran = page.ran;
  const auto& bridge = page.bridge;
  SchemeResponse root, other, asset;
  host.run_on_main([&] {
    bridge->use_origin(edge_page_origin);
    root = bridge->on_scheme_request("https://qvl.wxsite/");
    other = bridge->on_scheme_request("qvl://app/");
    asset = bridge->on_scheme(edge_handler_url("qvl:select-device"), std::nullopt, std::nullopt, "");
    // From the other engine's origin: dropped.
    bridge->on_page_message(R"({"kind":"invoke","id":1,"cmd":"x","args":{}})", "qvl://app/");
    bridge->on_page_message(R"({"kind":"invoke","id":2,"cmd":"x","args":{}})", "https://qvl.wxsite/");
  });
  EXPECT_EQ(root.status, 200);
  EXPECT_TRUE(root.mime.starts_with("text/html"));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(asset.status, 200);
  EXPECT_EQ(asset.body, root.body);
  host.run_on_main([] {});
  EXPECT_EQ(ran.load(), 1);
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
  host.run_on_main([] {});
  ASSERT_FALSE(host.app().emit("video-frame", big_payload(64 * 1024)));
  auto bridge = host.app().window_bridge("main");
  host.run_on_main([] {});
  // The second waits for the first to be acknowledged.
  auto sent = batches(host);
  ASSERT_EQ(sent.size(), 1u);
  const std::string first_path = sent[0]["fetch"];
  EXPECT_EQ(sent[0]["messages"], json::parse(R"([{"kind":"event","seq":1,"event":"video-frame","part":0}])"));
  EXPECT_EQ(bridge->stored_payloads(), 1u);
  auto first = host.fetch(first_path);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.mime, "application/octet-stream");
  auto parts = read_payload_body(first.body);
  ASSERT_TRUE(parts && parts->size() == 1u);
  EXPECT_EQ(json::parse((*parts)[0].text)["n"], 7);
  EXPECT_EQ(host.fetch(first_path).status, 404);
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  host.ack(1);
  host.run_on_main([] {});  // the acknowledgement
  host.run_on_main([] {});  // the batch it let go
  sent = batches(host);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["messages"][0]["seq"], 2);
  EXPECT_EQ(bridge->stored_payloads(), 1u);
  // Acknowledged without a fetch: dropped all the same.
  host.ack(2);
  host.run_on_main([] {});
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  EXPECT_EQ(host.fetch(sent[1]["fetch"]).status, 404);
  EXPECT_EQ(host.fetch("/__payload/0123456789abcdef0123456789abcdef").status, 404);
}

// Where the window takes bodies before the script, the host keeps none of
// them, and the page's acknowledgement still lets the next batch go.
TEST(Events, HandedOverBodiesAreKeptNowhere) {
  FakeHostOptions o;
  o.hand_over = true;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  auto bridge = host.app().window_bridge("main");
  // A small body is still fetched.
  ASSERT_FALSE(host.app().emit("video-frame", big_payload(64 * 1024)));
  host.run_on_main([] {});
  ASSERT_TRUE(batches(host).at(0).contains("fetch"));
  host.ack(1);
  ASSERT_EQ(host.wait_events(1).size(), 1u);
  ASSERT_FALSE(host.app().emit("video-frame", big_payload(hand_over_min)));
  host.run_on_main([] {});
  ASSERT_FALSE(host.app().emit("video-frame", big_payload(hand_over_min)));
  host.run_on_main([] {});
  // The second waits for the first to be acknowledged.
  auto sent = batches(host);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].contains("fetch"));
  ASSERT_TRUE(sent[1]["take"].is_string());
  EXPECT_EQ(bridge->stored_payloads(), 0u);  // unacknowledged, and still nothing kept
  auto events = host.wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].fetched);
  EXPECT_EQ(events[1].payload["n"], 7);
  host.ack(2);
  events = host.wait_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].seq, 3);
  EXPECT_EQ(bridge->stored_payloads(), 0u);
}

// A page that takes nothing holds the stream at the window; what waited
// meanwhile goes to it in one batch, in order.
TEST(Events, StreamWaitsForTheWindowAndKeepsOrder) {
  FakeHostOptions o;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  auto& app = host.app();
  auto bridge = app.window_bridge("main");
  constexpr int total = static_cast<int>(event_window) * 2 + 5;
  // One event the page has and does not acknowledge.
  ASSERT_FALSE(app.emit("frame", R"({"s":1,"i":0})"));
  ASSERT_EQ(host.wait_events(1).size(), 1u);
  std::atomic<int> sent{0};
  auto done = run_on_runtime(stream_events(app, 0, total, &sent));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (bridge->held_events() < event_window && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  host.run_on_main([] {});
  // Held at the window: the stream waits, nothing more reaches the page.
  EXPECT_EQ(bridge->held_events(), event_window);
  EXPECT_EQ(bridge->in_flight(), 1u);
  EXPECT_EQ(sent.load(), static_cast<int>(event_window) - 1);
  EXPECT_EQ(host.events().size(), 1u);
  host.ack(1);
  // Everything that waited goes in one batch.
  auto second = host.wait_events(event_window);
  ASSERT_GE(second.size(), event_window);
  ASSERT_EQ(batches(host).size(), 2u);
  EXPECT_GE(batches(host)[1]["messages"].size(), event_window - 1);
  for (std::int64_t acked = second.back().seq; acked < total + 1;) {
    host.ack(acked);
    acked = host.wait_events(static_cast<std::size_t>(acked) + 1).back().seq;
  }
  host.ack(total + 1);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  done.get();
  auto all = host.wait_events(total + 1);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(total) + 1);
  for (int i = 0; i < total; ++i) {
    EXPECT_EQ(all[static_cast<std::size_t>(i) + 1].seq, i + 2);
    EXPECT_EQ(all[static_cast<std::size_t>(i) + 1].payload["i"], i);
  }
}

// Large events: the bytes bound holds the stream before the count does.
TEST(Events, StreamHeldByBytesToo) {
  FakeHostOptions o;
  o.auto_ack = false;
  o.auto_fetch = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  auto bridge = host.app().window_bridge("main");
  const std::size_t size = event_bytes_window / 3 + 1;
  std::atomic<int> sent{0};
  auto stream = [](App& app, std::string payload, std::atomic<int>* n) -> asio::awaitable<void> {
    for (int i = 0; i < 8; ++i) {
      std::string one = payload;
      auto err = co_await app.emit_stream(std::string_view("big"), std::move(one));
      if (err) throw std::runtime_error(*err);
      ++*n;
    }
  };
  auto done = run_on_runtime(stream(host.app(), json(std::string(size, 'b')).dump(), &sent));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sent.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  host.run_on_main([] {});
  // Three reach the bound (the page has taken the first and not
  // acknowledged it); the fourth waits.
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(bridge->held_events(), 3u);
  EXPECT_LE(bridge->held_bytes(), event_bytes_window + size);
  std::int64_t acked = 0;
  while (acked < 8 && std::chrono::steady_clock::now() < deadline) {
    host.run_on_main([] {});
    const auto last = batches(host).back()["messages"].back()["seq"].get<std::int64_t>();
    if (last > acked) host.ack(acked = last);
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  done.get();
  // Each batch stayed within the bytes bound: two events at most.
  for (const auto& b : batches(host)) EXPECT_LE(b["messages"].size(), 2u);
}

// The page's listener is slow: events are acknowledged on arrival, before it
// runs, and those that came meanwhile go together; the bridge holds no more
// than its window.
TEST(Events, SlowPageGetsWaitingEventsTogether) {
  constexpr int total = 300;
  std::vector<std::int64_t> seen;
  std::vector<std::size_t> in_flight_at_listener;
  std::shared_ptr<WindowBridge> bridge;
  std::mutex mu;
  std::atomic<int> sent{0};
  FakeHostOptions o;
  o.on_event = [&](const qvl::shell::testing::PageEvent& e) {
    std::shared_ptr<WindowBridge> b;
    {
      std::lock_guard g(mu);
      b = bridge;
    }
    // Slower than the stream, on any machine: the listener lets the stream
    // fill the window (or end) before it takes each event.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (b && sent < total && b->held_events() < event_window && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard g(mu);
    seen.push_back(e.payload["i"].get<int>());
    if (b) in_flight_at_listener.push_back(b->in_flight());
  };
  FakeHost host{Builder(), FakeHost::test_context(), o};
  {
    std::lock_guard g(mu);
    bridge = host.app().window_bridge("main");
  }
  std::atomic<bool> sending{true};
  std::size_t most_held = 0, most_bytes = 0;
  std::thread watch([&] {
    while (sending) {
      most_held = std::max(most_held, bridge->held_events());
      most_bytes = std::max(most_bytes, bridge->held_bytes());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto done = run_on_runtime(stream_events(host.app(), 0, total, &sent));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  done.get();
  auto all = host.wait_events(total);
  sending = false;
  watch.join();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)].payload["i"], i);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard g(mu);
    if (seen.size() == static_cast<std::size_t>(total)) break;
  }
  std::lock_guard g(mu);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  // Acknowledged before the listener ran.
  for (auto n : in_flight_at_listener) EXPECT_EQ(n, 0u);
  // Together: far fewer scripts than events.
  std::size_t with_events = 0, most_in_one = 0;
  for (const auto& b : batches(host)) {
    if (b["messages"].empty()) continue;
    ++with_events;
    most_in_one = std::max<std::size_t>(most_in_one, b["messages"].size());
  }
  EXPECT_LT(with_events, static_cast<std::size_t>(total) / 4);
  EXPECT_GT(most_in_one, 4u);
  EXPECT_LE(most_held, event_window);
  EXPECT_LE(most_bytes, event_bytes_window);
}

TEST(Events, ConcurrentStreamsNeverOverfillTheWindow) {
  FakeHostOptions o;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  auto& app = host.app();
  auto bridge = app.window_bridge("main");
  constexpr std::size_t per_stream = event_window;
  std::vector<std::future<void>> streams;
  for (int s = 0; s < 3; ++s)
    streams.push_back(run_on_runtime(stream_events(app, s, static_cast<int>(per_stream), nullptr)));
  std::size_t got = 0;
  while (got < 3 * per_stream) {
    auto ev = host.wait_events(got + 1);
    ASSERT_GT(ev.size(), got);
    EXPECT_LE(bridge->held_events(), event_window);
    got = ev.size();
    host.ack(ev.back().seq);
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
  ASSERT_FALSE(host.app().emit("e", big_payload(40000)));
  host.run_on_main([] {});
  auto bridge = host.app().window_bridge("main");
  EXPECT_EQ(bridge->stored_payloads(), 1u);
  EXPECT_EQ(bridge->in_flight(), 1u);
  host.reload();
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  EXPECT_EQ(bridge->in_flight(), 0u);
  ASSERT_FALSE(host.app().emit("e", "1"));
  host.run_on_main([] {});
  EXPECT_EQ(batches(host).back()["messages"][0]["seq"], 1);
}

TEST(Events, EmitRefusesBrokenJsonAndAFullBacklog) {
  FakeHostOptions o;
  o.auto_ack = false;
  FakeHost host{Builder(), FakeHost::test_context(), o};
  EXPECT_TRUE(host.app().emit("e", "{\"a\":"));
  EXPECT_TRUE(host.app().emit("e", "\"\xff\""));
  // One delivered and unacknowledged; then the backlog fills.
  ASSERT_FALSE(host.app().emit("e", "0"));
  host.run_on_main([] {});
  std::optional<std::string> err;
  std::size_t n = 0;
  while (!err && n < event_backlog_limit + 10) {
    err = host.app().emit("e", "0");
    ++n;
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(n, event_backlog_limit + 1);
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
  auto notices = answer_notices(host, 1);
  const auto failed = host.invoke("fail", {{"text", std::string(50000, 'e')}});
  notices = answer_notices(host, 2);
  ASSERT_EQ(notices.size(), 2u);
  const json& ok = notices[answered];
  const json& err = notices[failed];
  EXPECT_EQ(ok["ok"], true);
  EXPECT_FALSE(ok.contains("data"));
  EXPECT_EQ(ok["part"], 0);
  EXPECT_EQ(err["ok"], false);
  EXPECT_FALSE(err.contains("error"));
  EXPECT_NE(ok["fetch"], err["fetch"]);
  EXPECT_EQ(bridge->stored_payloads(), 2u);
  auto got = host.fetch(ok["fetch"]);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.mime, "application/octet-stream");
  auto parts = read_payload_body(got.body);
  ASSERT_TRUE(parts && parts->size() == 1u);
  EXPECT_EQ(json::parse((*parts)[0].text), value);
  EXPECT_EQ(host.fetch(ok["fetch"]).status, 404);
  // Never fetched: gone with the page, and a late fetch finds nothing.
  host.reload();
  EXPECT_EQ(bridge->stored_payloads(), 0u);
  EXPECT_EQ(host.fetch(err["fetch"]).status, 404);
}

// Byte arrays both ways: a payload's arrays go as bytes in the fetched body
// (the fake page reads them back as numbers, as the page's code sees the
// same values); an invoke's arrays come as bytes in a POSTed body.
TEST(Bytes, PayloadArraysGoAsBytesAndReadAsTheSameValues) {
  auto echo = [] {
    return Builder().invoke_handler(
        [](App&, InvokeRequest& req) {
          if (req.cmd != "echo") return false;
          const auto& v = req.args.at("bytes");
          std::vector<std::uint8_t> bytes =
              v.is_binary() ? std::vector<std::uint8_t>(v.get_binary()) : v.get<std::vector<std::uint8_t>>();
          req.reply.ok_payload(qvl::toolkit::payload_of([&](std::string& out) {
            out.append(R"({"binary":)").append(v.is_binary() ? "true" : "false").append(R"(,"bytes":)");
            qvl::toolkit::write_byte_array(out, bytes);
            out.append(R"(,"tail":"ğ"})");
          }));
          return true;
        },
        true);
  };
  std::vector<std::uint8_t> every(256 * 2);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  // Both ways a body reaches the page: fetched, or handed over before the script.
  for (bool hand_over : {false, true}) {
    SCOPED_TRACE(hand_over ? "handed over" : "fetched");
    FakeHostOptions options;
    options.hand_over = hand_over;
    FakeHost host{echo(), FakeHost::test_context(), options};
    std::vector<std::uint8_t> large(hand_over_min);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    for (const auto& sent : {every, std::vector<std::uint8_t>{}, large}) {
      auto by_body = host.call_bytes("echo", {{"bytes", json::binary(sent)}});
      auto by_text = host.call("echo", {{"bytes", sent}});
      ASSERT_TRUE(by_body.ok) << by_body.error;
      ASSERT_TRUE(by_text.ok) << by_text.error;
      EXPECT_TRUE(by_body.fetched);  // byte arrays always go in the body
      EXPECT_EQ(by_body.data["binary"], true);
      EXPECT_EQ(by_body.data["bytes"], json(sent));
      EXPECT_EQ(by_body.data["tail"], "ğ");
      by_body.data.erase("binary");
      by_text.data.erase("binary");
      EXPECT_EQ(by_body.data, by_text.data);
    }
    const auto scripts = host.scripts();
    EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                            [](const std::string& s) { return s.find(R"("take":")") != std::string::npos; }) > 0,
              hand_over);
    EXPECT_EQ(host.app().window_bridge("main")->stored_payloads(), 0u);
  }
  // The body itself carries the bytes, 8-byte aligned, beside the text.
  qvl::toolkit::Payload p = qvl::toolkit::payload_of([&](std::string& out) {
    out.append("[");
    qvl::toolkit::write_byte_array(out, every);
    out.append(",");
    qvl::toolkit::write_byte_array(out, std::vector<std::uint8_t>{7});
    out.append("]");
  });
  EXPECT_EQ(p.text, R"([{"__bytes":0},{"__bytes":1}])");
  EXPECT_EQ(json::parse(p.text_form()), json::array({json(every), json::array({7})}));
  const std::vector<qvl::toolkit::Payload> both{qvl::toolkit::Payload(std::string("1")), p};
  // The pieces handed over are the fetched body, piece by piece.
  auto pieces = payload_pieces(both);
  std::string joined;
  for (auto piece : pieces.pieces) joined.append(piece);
  joined.append(pieces.tail);
  EXPECT_EQ(joined, payload_body(both));
  EXPECT_EQ(pieces.size, joined.size());
  auto parts = read_payload_body(payload_body(both));
  ASSERT_TRUE(parts && parts->size() == 2u);
  EXPECT_EQ((*parts)[0].text, "1");
  ASSERT_EQ((*parts)[1].blobs.size(), 2u);
  EXPECT_EQ((*parts)[1].blobs[0].bytes, every);
  EXPECT_EQ((*parts)[1].text_form(), p.text_form());
}

TEST(Bytes, BadInvokeBodiesAreRefusedAndNothingRuns) {
  CountingPage page;
  auto& host = page.host;
  auto& ran = page.ran;
  const auto& bridge = page.bridge;
  const auto& good = page.good;
  std::string cut_header = good.substr(0, 10);
  std::string far_blob = good;
  far_blob.resize(good.size() - 1);  // its array reaches past the end
  std::string wrong_index = invoke_body(json{{"kind", "invoke"}, {"id", 1}, {"cmd", "x"}, {"args", {{"b", {{"__bytes", 3}}}}}});
  struct Case {
    std::string url, body, source;
    int status;
  } cases[] = {
      {"qvl://app/__invoke", "", "qvl://app/index.html", 404},  // no body: not taken, sent as JSON
      {"qvl://app/__invoke", cut_header, "qvl://app/index.html", 400},
      {"qvl://app/__invoke", far_blob, "qvl://app/index.html", 400},
      {"qvl://app/__invoke", wrong_index, "qvl://app/index.html", 400},
      {"qvl://app/__invoke", good, "https://evil.example/", 403},
      {"qvl://app/elsewhere", good, "qvl://app/index.html", 404},
  };
  for (const auto& c : cases) {
    SchemeResponse r;
    host.run_on_main([&] { r = bridge->on_scheme_post(c.url, c.body, c.source); });
    EXPECT_EQ(r.status, c.status) << c.url << " " << c.source;
  }
  // Read piece by piece (the page link): a read that fails at the byte array,
  // and the good body from another origin.
  const auto unread = read_invoke_body(good.size(), read_failing_at_end(good, 2));  // its two bytes are last
  EXPECT_EQ(unread.error, "the invoke body cannot be read");
  SchemeResponse r;
  host.run_on_main([&] { r = bridge->on_page_invoke(unread, "qvl://app/index.html"); });
  EXPECT_EQ(r.status, 400);
  host.run_on_main([&] { r = bridge->on_page_invoke(read_invoke_body(good), "https://evil.example/"); });
  EXPECT_EQ(r.status, 403);
  host.run_on_main([] {});
  EXPECT_EQ(ran.load(), 0);
  host.run_on_main([&] { r = bridge->on_scheme_post("qvl://app/__invoke", good, "qvl://app/"); });
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(host.wait_answer(1).ok);
}

// "/__invoke" takes only a POST whose body the engine could read; anything
// else is "not taken" (404), so the page sends the numbers instead, on each
// engine's path: WebKitGTK with and without the method and body calls, the
// Edge handler (no method, no body), a read that failed.
TEST(Bytes, InvokeIsNotTakenWithoutAReadablePostBody) {
  CountingPage page;
  auto& host = page.host;
  auto& ran = page.ran;
  const auto& bridge = page.bridge;
  const auto& good = page.good;
  const std::optional<std::string_view> none;
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string_view> method, body;
    int status;
  } cases[] = {
      {"no method call (WebKitGTK before 2.36, the Edge handler)", "qvl://app/__invoke", none, none, 404},
      {"a GET", "qvl://app/__invoke", "GET", none, 404},
      {"a POST without a body call, or an unreadable body", "qvl://app/__invoke", "POST", none, 404},
      {"a POST with an empty body", "qvl://app/__invoke", "POST", std::string_view(), 404},
      {"a PUT with a body", "qvl://app/__invoke", "PUT", std::string_view(good), 404},
      {"a query after the path", "qvl://app/__invoke?x", none, none, 404},
      {"a POST elsewhere", "qvl://app/index.html", "POST", std::string_view(good), 404},
      {"a readable body that is no invoke", "qvl://app/__invoke", "POST", std::string_view("garbage"), 400},
  };
  for (const auto& c : cases) {
    SchemeResponse r;
    host.run_on_main([&] { r = bridge->on_scheme(c.url, c.method, c.body, "qvl://app/index.html"); });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body.find("<!doctype"), std::string::npos) << c.what;  // never the entry page
  }
  host.run_on_main([] {});
  EXPECT_EQ(ran.load(), 0);
  SchemeResponse r;
  host.run_on_main([&] { r = bridge->on_scheme("qvl://app/__invoke", "POST", good, "qvl://app/index.html"); });
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(host.wait_answer(1).ok);
  // The same engine paths still serve the page.
  host.run_on_main([&] { r = bridge->on_scheme("qvl://app/select-device", none, none, ""); });
  EXPECT_EQ(r.status, 200);
}

namespace {

// A body of `size` bytes whose first bytes are `head`, the rest zeros: read
// piece by piece without ever holding it, counting what is read.
struct SparseBody {
  std::string head;
  std::size_t size;
  std::size_t bytes_read = 0;
  BodyRead reader() {
    return [this](std::size_t offset, std::span<char> out) {
      if (offset > size || out.size() > size - offset) return false;
      bytes_read += out.size();
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = offset + i < head.size() ? head[offset + i] : '\0';
      return true;
    };
  }
};

std::string header_of(const json& header) {
  const auto text = header.dump();
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xFF));
  return out + text;
}

}  // namespace

// Bounded and read once: a body above the limit, an array named twice or
// arrays over each other are refused with a text, the invoke's header kept
// so its id can be answered; nothing is read twice, and a failed allocation
// is an answer, not an end.
TEST(Bytes, InvokeBodiesAreBoundedAndEachArrayReadOnce) {
  auto invoke = [](json args, json blobs) {
    return json{{"kind", "invoke"}, {"id", 7}, {"cmd", "write_bytes"}, {"args", std::move(args)}, {"blobs", std::move(blobs)}};
  };
  const json two_arrays = invoke({{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 1}}}}, {{0, 4}, {4, 4}});
  struct Case {
    const char* what;
    json header;
    std::size_t data;  // bytes after the header
    std::string error;
    std::size_t size = 0;  // of the whole body, when not header and data
  } cases[] = {
      {"two arrays side by side", two_arrays, 8, ""},
      {"the same array named twice", invoke({{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 0}}}}, {{0, 8}}), 8,
       "a byte array of the invoke is named twice"},
      {"two arrays over the same bytes", invoke({{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 1}}}}, {{0, 8}, {0, 8}}), 8,
       "the byte arrays of the invoke overlap"},
      {"two arrays overlapping by a byte", invoke({{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 1}}}}, {{0, 5}, {4, 4}}), 8,
       "the byte arrays of the invoke overlap"},
      {"two arrays over each other that would fit the body", invoke({{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 1}}}}, {{0, 4}, {2, 4}}), 8,
       "the byte arrays of the invoke overlap"},
      {"an empty array inside another", invoke({{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 1}}}}, {{0, 8}, {4, 0}}), 8, ""},
      {"overlapping spans nobody names", invoke({{"a", {{"__bytes", 2}}}}, {{0, 8}, {0, 8}, {0, 8}}), 8, ""},
      {"an array to the last byte", invoke({{"a", {{"__bytes", 0}}}}, {{1, 7}}), 8, ""},
      {"an array a byte past the end", invoke({{"a", {{"__bytes", 0}}}}, {{1, 8}}), 8,
       "a byte array lies outside the invoke body"},
      {"a body at the limit", invoke({{"a", {{"__bytes", 0}}}}, {{0, 0}}), 0, "", invoke_body_max},
      {"a body a byte above the limit", invoke({{"a", {{"__bytes", 0}}}}, {{0, 0}}), 0,
       invoke_body_too_large(invoke_body_max + 1), invoke_body_max + 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SparseBody body{header_of(c.header), 0};
    body.size = c.size ? c.size : body.head.size() + c.data;
    const auto got = read_invoke_body(body.size, body.reader());
    EXPECT_EQ(got.error, c.error);
    ASSERT_TRUE(got.message.is_object());
    EXPECT_EQ(got.message["id"], 7);  // also when refused: the invoke can be answered
    EXPECT_LE(body.bytes_read, std::min(body.size, body.head.size() + 8));
    if (c.error.empty()) {
      for (const auto& [key, value] : got.message["args"].items())
        EXPECT_TRUE(value.is_binary()) << key;
    }
  }
  // The arrays are what the body holds, each in its place.
  std::string data = header_of(two_arrays) + "abcdWXYZ";
  const auto read = read_invoke_body(data);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.message["args"]["a"], json::binary({'a', 'b', 'c', 'd'}));
  EXPECT_EQ(read.message["args"]["b"], json::binary({'W', 'X', 'Y', 'Z'}));
  // Memory that cannot be had is an answer.
  const auto starved = read_invoke_body(data.size(), [&](std::size_t offset, std::span<char> out) -> bool {
    if (offset >= data.size() - 8) throw std::bad_alloc();
    std::memcpy(out.data(), data.data() + offset, out.size());
    return true;
  });
  EXPECT_EQ(starved.error, "not enough memory to read the invoke body (" + std::to_string(data.size()) + " bytes)");
  EXPECT_EQ(starved.message["id"], 7);
}

// A batch body whose spans name the same bytes again and again is refused
// instead of being copied out many times over.
TEST(Bytes, PayloadBodiesNeverCopyMoreThanTheyHold) {
  const std::vector<std::uint8_t> bytes(1000, 7);
  qvl::toolkit::Payload p = qvl::toolkit::payload_of([&](std::string& out) { qvl::toolkit::write_byte_array(out, bytes); });
  const auto body = payload_body({p});
  auto index_length = [](std::string_view b) {
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::size_t{static_cast<unsigned char>(b[b.size() - 8 + i])} << (8 * i);
    return n;
  };
  const auto n = index_length(body);
  const std::string data = body.substr(0, body.size() - 8 - n);
  auto with_index = [&](const json& index) {
    std::string out = data + index.dump();
    const auto len = index.dump().size();
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    return out + "QVL1";
  };
  auto index = json::parse(body.substr(body.size() - 8 - n, n));
  ASSERT_TRUE(read_payload_body(with_index(index)));
  // The same part three times over: three copies of a body that holds one.
  index["parts"].push_back(index["parts"][0]);
  index["parts"].push_back(index["parts"][0]);
  EXPECT_FALSE(read_payload_body(with_index(index)));
}

// ---- a page that goes: its web process ends, or a new document loads ----

// The web process ends while a stream waits on events the page had and never
// acknowledged, and a command still owes the page its answer: the stream goes
// on into the next document, the answer goes nowhere.
TEST(PageGone, ReleasesTheStreamItHeldAndDropsTheAnswersOwedToIt) {
  FakeHostOptions o;
  o.auto_ack = false;
  std::mutex mu;
  std::optional<Responder> owed;
  FakeHost host{Builder().invoke_handler([&](App&, InvokeRequest& req) {
                  std::lock_guard g(mu);
                  owed.emplace(std::move(req.reply));
                  return true;
                }),
                FakeHost::test_context(), o};
  auto& app = host.app();
  auto bridge = app.window_bridge("main");
  ASSERT_FALSE(app.emit("frame", R"({"s":1,"i":0})"));
  ASSERT_EQ(host.wait_events(1).size(), 1u);
  const auto id = host.invoke("later");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto owes = [&] {
    std::lock_guard g(mu);
    return owed.has_value();
  };
  while (!owes() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(owes());
  constexpr int total = static_cast<int>(event_window) * 2;
  std::atomic<int> sent{0};
  auto done = run_on_runtime(stream_events(app, 0, total, &sent));
  while (bridge->held_events() < event_window && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  host.run_on_main([] {});
  ASSERT_EQ(sent.load(), static_cast<int>(event_window) - 1);  // held by the one event never acknowledged
  const auto scripts_before = host.scripts().size();

  host.run_on_main([&] { bridge->on_page_gone(); });
  EXPECT_EQ(bridge->in_flight(), 0u);
  while (sent.load() < static_cast<int>(event_window) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(sent.load(), static_cast<int>(event_window));  // its slot is free again
  {
    std::lock_guard g(mu);
    owed->ok_null();  // to a page that is gone
  }
  host.run_on_main([] {});
  EXPECT_EQ(host.scripts().size(), scripts_before);  // nothing goes while no page is there

  // The page is loaded again: it gets the stream from where it was, seq from
  // 1, and its acknowledgements alone take the stream to its end.
  host.reload();
  for (std::int64_t acked = 0; acked < total;) {
    auto got = host.wait_events(static_cast<std::size_t>(acked) + 1);
    ASSERT_GT(got.size(), static_cast<std::size_t>(acked));
    acked = got.back().seq;
    host.ack(acked);
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  done.get();
  auto events = host.events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) {
    EXPECT_EQ(events[static_cast<std::size_t>(i)].seq, i + 1);
    EXPECT_EQ(events[static_cast<std::size_t>(i)].payload["i"], i);
  }
  for (const auto& b : batches(host))
    for (const auto& m : b["messages"]) EXPECT_NE(m["kind"], "answer") << "answer " << m["id"] << " of call " << id;
}

// An invoke the page link took from a document that has gone (a reload while
// a large write_bytes was on its way, or the web process's end) is not run:
// its answer would reach a document whose own calls start at id 1 again.
TEST(LinkInvoke, OneOfADocumentThatWentIsDroppedNotRun) {
  std::atomic<int> ran{0};
  FakeHost host{Builder().invoke_handler([&](App&, InvokeRequest& req) {
    ++ran;
    req.reply.ok(json(req.args.at("bytes").size()));  // as numbers: this handler takes no packed bytes
    return true;
  })};
  auto bridge = host.app().window_bridge("main");
  const std::vector<std::uint8_t> large(8u << 20, 0x5a);
  const auto body = invoke_body(json{{"kind", "invoke"}, {"id", 1}, {"cmd", "write_bytes"},
                                     {"args", {{"path", "devices.qvl"}, {"bytes", json::binary(large)}}}});
  const std::function<void()> goes[] = {[&] { host.reload(); },
                                        [&] {
                                          host.run_on_main([&] { bridge->on_page_gone(); });
                                          host.reload();
                                        }};
  for (const auto& go : goes) {
    std::uint64_t taken = 0;
    host.run_on_main([&] { taken = bridge->page_generation(); });
    go();
    host.run_on_main([&] { bridge->on_link_invoke(read_invoke_body(body), "qvl://app/", taken); });
    host.run_on_main([] {});
    EXPECT_EQ(ran.load(), 0);
  }
  EXPECT_TRUE(answer_notices(host, 0).empty());
  // The same body from the document now in the view runs, and answers once.
  host.run_on_main([&] { bridge->on_link_invoke(read_invoke_body(body), "qvl://app/", bridge->page_generation()); });
  auto answer = host.wait_answer(1);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, large.size());
  EXPECT_EQ(ran.load(), 1);
}

// A body the page link took and refused (an array it could not read, an
// array named twice, a body above the limit, memory that could not be had):
// the page's call settles with the reason (where the header named the call),
// and nothing runs.
TEST(LinkInvoke, ARefusedBodyIsAnsweredWithItsError) {
  CountingPage page;
  auto& host = page.host;
  const auto& bridge = page.bridge;
  auto with_id = [](std::int64_t id, json args, json blobs) {
    return header_of(json{{"kind", "invoke"}, {"id", id}, {"cmd", "x"}, {"args", std::move(args)}, {"blobs", std::move(blobs)}});
  };
  const auto unread = invoke_body(json{{"kind", "invoke"}, {"id", 2}, {"cmd", "x"}, {"args", {{"b", json::binary({1, 2})}}}});
  const auto twice = with_id(3, {{"a", {{"__bytes", 0}}}, {"b", {{"__bytes", 0}}}}, {{0, 2}}) + "xy";
  SparseBody large{with_id(4, {{"a", {{"__bytes", 0}}}}, {{0, 8}}), invoke_body_max + 1};
  const auto starving = with_id(5, {{"a", {{"__bytes", 0}}}}, {{0, 2}}) + "xy";
  struct Case {
    std::int64_t id;
    InvokeBody body;
    std::string error;
  } cases[] = {
      {2, read_invoke_body(unread.size(), read_failing_at_end(unread, 2)), "the invoke body cannot be read"},
      {3, read_invoke_body(twice), "a byte array of the invoke is named twice"},
      {4, read_invoke_body(large.size, large.reader()), invoke_body_too_large(invoke_body_max + 1)},
      {5, read_invoke_body(starving.size(), [&](std::size_t offset, std::span<char> out) -> bool {
         if (offset + out.size() == starving.size()) throw std::bad_alloc();
         std::memcpy(out.data(), starving.data() + offset, out.size());
         return true;
       }),
       "not enough memory to read the invoke body (" + std::to_string(starving.size()) + " bytes)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_EQ(c.body.id(), c.id);
    host.run_on_main([&] { bridge->on_link_invoke(std::move(c.body), "qvl://app/", bridge->page_generation()); });
    auto answer = host.wait_answer(c.id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error);
  }
  // A header that cannot be read names no call: nothing to answer.
  const auto cut = read_invoke_body(std::string_view(page.good).substr(0, 10));
  EXPECT_FALSE(cut.id());
  host.run_on_main([&] { bridge->on_link_invoke(cut, "qvl://app/", bridge->page_generation()); });
  host.run_on_main([] {});
  EXPECT_EQ(answer_notices(host, std::size(cases)).size(), std::size(cases));
  EXPECT_EQ(page.ran.load(), 0);
}

TEST(PageEnds, TheThirdEndWithinAMinuteStopsTheReloads) {
  using std::chrono::seconds;
  struct Case {
    std::vector<int> at;  // seconds of each end
    bool last_reloads;
  } cases[] = {
      {{0}, true},
      {{0, 10}, true},
      {{0, 10, 59}, false},
      {{0, 30, 60}, true},   // the first is a minute old: two within it
      {{0, 61, 62}, true},
      {{0, 61, 62, 63}, false},
  };
  for (const auto& c : cases) {
    PageEnds ends;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    bool reloads = true;
    for (int s : c.at) reloads = ends.reload_after(t0 + seconds(s));
    EXPECT_EQ(reloads, c.last_reloads) << ::testing::PrintToString(c.at);
  }
}
