#include "vnc/client.hpp"

#include "rfb_peer.hpp"
#include "zrle_encode.hpp"

#include "runtime/clock.hpp"
#include "platform/os_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/testing/test_name_lookup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace qvl::vnc {
namespace {

using namespace testing;

// The password whose bit-reversed bytes are the published DES key
// 0123456789ABCDEF: the answer is then the published ciphertexts.
const std::string TEST_PASSWORD("\x80\xC4\xA2\xE6\x91\xD5\xB3\xF7", 8);

class RecordingSink : public Sink {
 public:
  asio::awaitable<void> image(app::ImageData image) override {
    std::lock_guard g(mu_);
    images_.push_back(std::move(image));
    cv_.notify_all();
    co_return;
  }
  void ended() override {
    std::lock_guard g(mu_);
    ++ended_;
    cv_.notify_all();
  }
  std::vector<app::ImageData> wait_images(std::size_t n, std::chrono::milliseconds t = 5s) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, t, [&] { return images_.size() >= n; });
    return images_;
  }
  int wait_ended(std::chrono::milliseconds t = 5s) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, t, [&] { return ended_ > 0; });
    return ended_;
  }
  int ended_count() {
    std::lock_guard g(mu_);
    return ended_;
  }
  std::size_t image_count() {
    std::lock_guard g(mu_);
    return images_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<app::ImageData> images_;
  int ended_ = 0;
};

// What the scripted server read, for the test's thread to wait on.
class MessageLog {
 public:
  void add(ClientMessage m) {
    std::lock_guard g(mu_);
    messages_.push_back(std::move(m));
    cv_.notify_all();
  }
  // Waits (bounded) until `done` holds for the messages so far.
  std::vector<ClientMessage> wait(const std::function<bool(const std::vector<ClientMessage>&)>& done) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 5s, [&] { return done(messages_); });
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ClientMessage> messages_;
};

std::size_t count_type(const std::vector<ClientMessage>& ms, std::uint8_t type) {
  return static_cast<std::size_t>(
      std::count_if(ms.begin(), ms.end(), [type](const auto& m) { return m.type == type; }));
}

std::vector<app::PointerEvent> pointer_events(const std::vector<ClientMessage>& ms) {
  std::vector<app::PointerEvent> out;
  for (auto& m : ms)
    if (m.type == MSG_POINTER_EVENT) out.push_back({be16(&m.body[1]), be16(&m.body[3]), m.body[0]});
  return out;
}

// A condition the session reaches on its own (no time passes on the
// clock), checked until it holds or a generous bound runs out.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class VncClientTest : public ::testing::Test {
 protected:
  runtime::ManualClock clock;
  runtime::Runtime rt{2};
  runtime::Mutex<runtime::Receiver<app::PointerEvent>> input_slot;
  runtime::Sender<app::PointerEvent> input_tx;

  VncClientTest() {
    auto [tx, rx] = runtime::make_bounded_queue<app::PointerEvent>(4096);
    input_tx = std::move(tx);
    *input_slot.try_lock().value() = std::move(rx);
  }

  std::shared_ptr<Client> client(std::string password = TEST_PASSWORD) {
    return std::make_shared<Client>(rt.executor(), std::move(password), clock);
  }
  // open()'s error text, or "" when it succeeded.
  std::string open(const std::shared_ptr<Client>& c, const std::string& port, const std::string& host = "127.0.0.1") {
    try {
      asio::co_spawn(rt.executor(), c->open(host, port), asio::use_future).get();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  void start(const std::shared_ptr<Client>& c, std::shared_ptr<Sink> sink) {
    c->start(std::move(sink), std::move(input_slot.try_lock().value()));
  }
};

// ---- handshake ----

TEST_F(VncClientTest, HandshakesByteExact) {
  const Bytes answer = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15, 0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
  auto auth = [&](HandshakeScript h) {
    h.expect_auth = answer;
    return h;
  };
  struct Case {
    const char* name;
    HandshakeScript h;
    Version version;
  } cases[] = {
      {"3.8 None", {}, {3, 8}},
      {"3.8 None before VncAuth", {.security = {1, 2}}, {3, 8}},
      {"3.8 VncAuth before None: no challenge", {.security = {2, 1}}, {3, 8}},
      {"3.8 VncAuth alone", auth({.security = {2}, .expect_choice = 2}), {3, 8}},
      {"3.7 None: no SecurityResult", {.version = "RFB 003.007\n", .expect_version = "RFB 003.007\n"}, {3, 7}},
      {"3.7 VncAuth",
       auth({.version = "RFB 003.007\n", .expect_version = "RFB 003.007\n", .security = {2}, .expect_choice = 2}),
       {3, 7}},
      {"3.3 None", {.version = "RFB 003.003\n", .expect_version = "RFB 003.003\n"}, {3, 3}},
      {"3.5 is 3.3", {.version = "RFB 003.005\n", .expect_version = "RFB 003.003\n"}, {3, 3}},
      {"3.3 VncAuth",
       auth({.version = "RFB 003.003\n", .expect_version = "RFB 003.003\n", .security = {2}, .expect_choice = 2}),
       {3, 3}},
      {"3.889 is 3.8", {.version = "RFB 003.889\n", .width = 1024, .height = 640}, {3, 8}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](PeerConn& conn) { serve_handshake(conn, c.h); });
    auto cl = client();
    EXPECT_EQ(open(cl, peer.port_text()), "");
    EXPECT_EQ(cl->version(), c.version);
    EXPECT_EQ(cl->width(), c.h.width);
    EXPECT_EQ(cl->height(), c.h.height);
    cl->stop();
    peer.join();
  }
}

TEST_F(VncClientTest, HandshakeFailures) {
  auto reason = [](const std::string& text) {
    Bytes b = be32_bytes(static_cast<std::uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  struct Case {
    const char* name;
    std::function<void(PeerConn&)> script;
    std::string error;
  } cases[] = {
      {"version 3.2", [](PeerConn& c) { c.write({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '2', '\n'}); },
       "RFB version 3.2 not supported"},
      {"no type we speak",
       [](PeerConn& c) {
         serve_handshake(c, {.security = {16, 18}, .expect_choice = 0});
       },
       "no supported security type"},
      {"refused with a reason (3.8)",
       [&](PeerConn& c) {
         c.write(Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
         c.read(12);
         Bytes b{0};
         auto r = reason("too many clients");
         b.insert(b.end(), r.begin(), r.end());
         c.write(b);
       },
       "too many clients"},
      {"refused without a reason (3.3)",
       [&](PeerConn& c) {
         c.write(Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '3', '\n'});
         c.read(12);
         Bytes b = be32_bytes(0);
         auto r = reason("");
         b.insert(b.end(), r.begin(), r.end());
         c.write(b);
       },
       "Connect error with unknown reason"},
      {"wrong password (3.8)", [](PeerConn& c) { serve_handshake(c, {.security = {2}, .expect_choice = 2, .result = 1}); },
       "authentication failed: wrong password"},
      {"wrong password (3.7)",
       [](PeerConn& c) {
         serve_handshake(c, {.version = "RFB 003.007\n", .expect_version = "RFB 003.007\n", .security = {2},
                             .expect_choice = 2, .result = 1});
       },
       "authentication failed: rejected by the server"},
      {"reason over 64 KiB",
       [&](PeerConn& c) {
         c.write(Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
         c.read(12);
         Bytes b{0};
         auto n = be32_bytes(64 * 1024 + 1);
         b.insert(b.end(), n.begin(), n.end());
         c.write(b);
       },
       "reason of 65537 bytes too long"},
      {"closed in the middle",
       [](PeerConn& c) {
         c.write(Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
         c.read(12);
       },
       "connection closed during the RFB handshake"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    auto cl = client();
    EXPECT_EQ(open(cl, peer.port_text()), c.error);
    peer.join();
  }
}

TEST_F(VncClientTest, ServerInitSizesAreChecked) {
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 10}, {8193, 10}, {65535, 10}}) {
    // Named captures: clang 14 cannot capture structured bindings.
    ScriptedPeer peer([width = w, height = h](PeerConn& c) {
      HandshakeScript s;
      s.width = width;
      s.height = height;
      s.expect_setup = false;
      serve_handshake(c, s);
    });
    auto cl = client();
    EXPECT_EQ(open(cl, peer.port_text()), "screen size " + std::to_string(w) + "x10 out of range (1x1 to 8192x8192)");
    peer.join();
  }
}

TEST_F(VncClientTest, RefusedConnectGivesTheSystemText) {
  std::uint16_t port = 0;
  {
    // A port that was just free: nothing listens there now.
    ScriptedPeer gone([](PeerConn&) {});
    port = gone.port();
    auto cl = client();
    open(cl, gone.port_text());
  }
  auto cl = client();
  EXPECT_EQ(open(cl, std::to_string(port)), platform::os_error_text(asio::error::connection_refused));
}

// Each phase ends exactly at its limit on the clock: a lookup that never
// answers (the system's cannot be cut short), a server that says nothing.
TEST_F(VncClientTest, LookupAndHandshakeEndAtTheirLimits) {
  runtime::testing::TestNameLookup names;
  names.hang("vnc.test");
  const auto t0 = clock.now();
  {
    auto cl = client();
    cl->set_timeouts(3s, 7s);
    auto f = asio::co_spawn(rt.executor(), cl->open("vnc.test", "5900"), asio::use_future);
    ASSERT_TRUE(names.wait_hanging(1));
    ASSERT_TRUE(clock.wait_armed(t0 + 3s));
    clock.advance(3s);
    try {
      f.get();
      ADD_FAILURE() << "open succeeded";
    } catch (const ClientError& e) {
      EXPECT_STREQ(e.what(), CONNECT_TIMED_OUT);
    }
  }
  // The lookup's late answer goes nowhere.
  names.release();
  ScriptedPeer peer([](PeerConn& c) { c.wait_closed(10s); });
  auto cl = client();
  cl->set_timeouts(3s, 7s);
  const auto t1 = clock.now();
  auto f = asio::co_spawn(rt.executor(), cl->open("127.0.0.1", peer.port_text()), asio::use_future);
  ASSERT_TRUE(clock.wait_armed(t1 + 7s));
  clock.advance(7s);
  try {
    f.get();
    ADD_FAILURE() << "open succeeded";
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), HANDSHAKE_TIMED_OUT);
  }
}

// stop() ends open() in either phase; a failed lookup gives its own text.
TEST_F(VncClientTest, StopOrAFailedLookupEndsOpen) {
  runtime::testing::TestNameLookup names;
  names.hang("vnc.test");
  auto open_until = [&](const std::shared_ptr<Client>& cl, const std::string& host, const std::string& port,
                        auto&& then) {
    auto f = asio::co_spawn(rt.executor(), cl->open(host, port), asio::use_future);
    then();
    try {
      f.get();
      return std::string();
    } catch (const ClientError& e) {
      return std::string(e.what());
    }
  };
  {
    auto cl = client();
    EXPECT_EQ(open_until(cl, "vnc.test", "5900", [&] {
                ASSERT_TRUE(names.wait_hanging(1));
                cl->stop();
              }),
              CANCELLED_TEXT);
  }
  {
    auto cl = client();
    EXPECT_EQ(open_until(cl, "unknown.test", "5900", [] {}),
              platform::os_error_text(std::error_code(asio::error::host_not_found)));
  }
  ScriptedPeer peer([](PeerConn& c) { c.wait_closed(10s); });
  auto cl = client();
  cl->set_timeouts(3s, 7s);
  EXPECT_EQ(open_until(cl, "127.0.0.1", peer.port_text(), [&] {
              // Armed for the handshake: the connection stands.
              ASSERT_TRUE(clock.wait_armed(clock.now() + 7s));
              cl->stop();
            }),
            CANCELLED_TEXT);
}

// ---- session ----

TEST_F(VncClientTest, RectanglesArriveInOrderAndTheEndOnce) {
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  ScriptedPeer peer([&](PeerConn& c) {
    serve_handshake(c, {.width = 130, .height = 65});
    Deflater z;
    Bytes msg = update_header(3);
    auto put = [&](const Bytes& b) { msg.insert(msg.end(), b.begin(), b.end()); };
    // ZRLE over the whole screen (edge tiles), Raw, then ZRLE again on the
    // same stream.
    Bytes tiles;
    for (int t = 0; t < 6; ++t) {
      auto s = tile_solid(t % 2 ? blue : red);
      tiles.insert(tiles.end(), s.begin(), s.end());
    }
    auto chunk = z.chunk(tiles);
    put(rect_header(0, 0, 130, 65, ENCODING_ZRLE));
    put(be32_bytes(static_cast<std::uint32_t>(chunk.size())));
    put(chunk);
    put(rect_header(129, 64, 1, 1, ENCODING_RAW));
    put({1, 2, 3, 0});
    auto chunk2 = z.chunk(tile_solid(blue));
    put(rect_header(10, 20, 2, 1, ENCODING_ZRLE));
    put(be32_bytes(static_cast<std::uint32_t>(chunk2.size())));
    put(chunk2);
    put({2});  // a bell, dropped
    c.write(msg);
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  auto sink = std::make_shared<RecordingSink>();
  start(cl, sink);
  auto images = sink->wait_images(3);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].rect, (app::Rect{0, 0, 130, 65}));
  ASSERT_EQ(images[0].data.size(), 130u * 65 * 4);
  EXPECT_EQ(Bytes(images[0].data.begin(), images[0].data.begin() + 4), (Bytes{255, 0, 0, 255}));
  const std::size_t second_tile = 64 * 4;
  EXPECT_EQ(Bytes(images[0].data.begin() + second_tile, images[0].data.begin() + second_tile + 4),
            (Bytes{0, 0, 255, 255}));
  EXPECT_EQ(images[1].rect, (app::Rect{129, 64, 1, 1}));
  EXPECT_EQ(images[1].data, (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(images[2].rect, (app::Rect{10, 20, 2, 1}));
  EXPECT_EQ(images[2].data, (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
  peer.join();  // the server closes
  EXPECT_EQ(sink->wait_ended(), 1);
  ASSERT_TRUE(eventually([&] { return cl->finished(); }));
  EXPECT_EQ(sink->ended_count(), 1);
  EXPECT_EQ(sink->image_count(), 3u);
  EXPECT_TRUE(input_slot.try_lock().has_value()) << "the session let go of the input queue";
}

TEST_F(VncClientTest, MalformedDataEndsTheSessionOnce) {
  const Bytes bad[] = {
      [] {
        Deflater z;
        auto chunk = z.chunk(Bytes{17});  // not a sub-encoding
        Bytes m = update_header(1);
        for (auto& part : {rect_header(0, 0, 4, 4, ENCODING_ZRLE), be32_bytes(static_cast<std::uint32_t>(chunk.size())), chunk})
          m.insert(m.end(), part.begin(), part.end());
        return m;
      }(),
      [] {
        Bytes m = update_header(1);
        auto h = rect_header(60, 0, 5, 1, ENCODING_RAW);  // past the right edge
        m.insert(m.end(), h.begin(), h.end());
        return m;
      }(),
  };
  for (auto& msg : bad) {
    ScriptedPeer peer([&](PeerConn& c) {
      serve_handshake(c, {});
      c.write(msg);
      EXPECT_TRUE(c.wait_closed());
    });
    auto cl = client();
    ASSERT_EQ(open(cl, peer.port_text()), "");
    auto sink = std::make_shared<RecordingSink>();
    start(cl, sink);
    peer.join();
    EXPECT_EQ(sink->wait_ended(), 1);
    ASSERT_TRUE(eventually([&] { return cl->finished(); }));
    EXPECT_EQ(sink->ended_count(), 1);
    EXPECT_EQ(sink->image_count(), 0u);
    EXPECT_TRUE(input_slot.try_lock().has_value()) << "let go of, for the next case";
  }
}

// A stop while the sink is still taking an image cancels that image: a
// stopped session hands nothing more on, not even what it had decoded.
class GatedSink : public Sink {
 public:
  explicit GatedSink(asio::any_io_executor ex) : gate_(ex) { gate_.expires_at(asio::steady_timer::time_point::max()); }
  asio::awaitable<void> image(app::ImageData) override {
    waiting_ = true;
    co_await gate_.async_wait(asio::use_awaitable);  // only a cancellation ends it
    ++taken_;
  }
  void ended() override { ++ended_; }
  std::atomic<bool> waiting_{false};
  std::atomic<int> taken_{0}, ended_{0};

 private:
  asio::steady_timer gate_;
};

TEST_F(VncClientTest, StopIsSilent) {
  std::atomic<bool> closed{false};
  ScriptedPeer peer([&](PeerConn& c) {
    serve_handshake(c, {});
    Bytes m = update_header(2);
    for (std::uint16_t x : {0, 1}) {
      auto r = rect_header(x, 0, 1, 1, ENCODING_RAW);
      m.insert(m.end(), r.begin(), r.end());
      m.insert(m.end(), {1, 2, 3, 0});
    }
    c.write(m);
    closed = c.wait_closed();
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  auto sink = std::make_shared<GatedSink>(rt.executor());
  start(cl, sink);
  ASSERT_TRUE(eventually([&] { return sink->waiting_.load(); }));
  cl->stop();
  ASSERT_TRUE(eventually([&] { return cl->finished(); }));
  peer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(sink->taken_, 0);
  EXPECT_EQ(sink->ended_, 0);
  EXPECT_TRUE(input_slot.try_lock().has_value());
}

// On a static screen the writer asks again every 17 ms exactly; queued
// pointer events go out in queue order, unchanged, ahead of the next ask.
TEST_F(VncClientTest, RefreshRequestsAndPointerEvents) {
  MessageLog log;
  ScriptedPeer peer([&](PeerConn& c) {
    serve_handshake(c, {.width = 1024, .height = 640});
    while (auto m = read_client_message(c)) log.add(std::move(*m));
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  std::vector<app::PointerEvent> sent;
  for (int i = 0; i < 100; ++i) {
    sent.push_back({static_cast<std::uint16_t>(i * 10), static_cast<std::uint16_t>(639 - i), static_cast<std::uint8_t>(i % 8)});
    auto e = sent.back();
    ASSERT_TRUE(input_tx.try_send(e));
  }
  const auto t0 = clock.now();
  start(cl, std::make_shared<RecordingSink>());
  auto got = log.wait([](const auto& ms) { return ms.size() >= 100; });
  EXPECT_EQ(pointer_events(got), sent);
  EXPECT_EQ(count_type(got, MSG_FRAMEBUFFER_UPDATE_REQUEST), 0u) << "no time has passed";
  for (std::size_t k = 1; k <= 3; ++k) {
    ASSERT_TRUE(clock.wait_armed(t0 + k * REFRESH_INTERVAL)) << k;
    clock.advance(REFRESH_INTERVAL);
    got = log.wait([k](const auto& ms) { return count_type(ms, MSG_FRAMEBUFFER_UPDATE_REQUEST) >= k; });
    ASSERT_EQ(count_type(got, MSG_FRAMEBUFFER_UPDATE_REQUEST), k);
    EXPECT_EQ(got.back().body, (Bytes{1, 0, 0, 0, 0, 4, 0, 2, 128})) << "incremental, whole screen";
  }
  cl->stop();
  peer.join();
  EXPECT_EQ(log.wait([](const auto&) { return true; }).size(), 103u);
  ASSERT_TRUE(eventually([&] { return cl->finished(); })) << "the input queue is let go of before the fixture goes";
}

// A server that stops reading: the forwarder takes no more than a few events
// ahead of the writer, so the input queue fills and its sender waits, and
// once the server reads again it gets every event in order.
TEST_F(VncClientTest, PointerBacklogStaysBoundedWhileTheServerDoesNotRead) {
  constexpr std::size_t N = 10'000;
  std::promise<void> read_now;
  auto reading = read_now.get_future().share();
  // No time passes on the clock, so no refresh request comes between them.
  std::vector<ClientMessage> got;
  ScriptedPeer peer([&](PeerConn& c) {
    serve_handshake(c, {});
    reading.wait();
    auto bytes = c.read(N * POINTER_EVENT_SIZE, 30s);
    if (!bytes) return;
    for (std::size_t at = 0; at < bytes->size(); at += POINTER_EVENT_SIZE)
      got.push_back({(*bytes)[at], Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                         bytes->begin() + static_cast<std::ptrdiff_t>(at + POINTER_EVENT_SIZE))});
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  start(cl, std::make_shared<RecordingSink>());
  std::vector<app::PointerEvent> sent;
  for (std::size_t i = 0; i < N; ++i)
    sent.push_back({static_cast<std::uint16_t>(i % 1024), static_cast<std::uint16_t>(i / 1024),
                    static_cast<std::uint8_t>(i % 8)});
  auto tx = input_tx;
  auto sending = asio::co_spawn(
      rt.executor(),
      [&sent, tx]() mutable -> asio::awaitable<void> {
        for (auto e : sent) co_await tx.send(e);
      },
      asio::use_future);
  // The system's buffers take what the writer gives them; whatever they do
  // not take waits in the queue, not in the session.
  const bool all_taken = sending.wait_for(5s) == std::future_status::ready;
  EXPECT_LE(cl->most_pointer_events_waiting(), MAX_WAITING_POINTER_EVENTS);
  read_now.set_value();
  if (!all_taken) sending.get();
  peer.join();
  EXPECT_EQ(pointer_events(got), sent);
  EXPECT_LE(cl->most_pointer_events_waiting(), MAX_WAITING_POINTER_EVENTS);
  cl->stop();
  // Its actors let go of the input queue, which the fixture owns, as they end.
  ASSERT_TRUE(eventually([&] { return cl->finished(); }));
}

// A server that stays connected and stops reading while megabytes of
// pointer events go out: the writer fills the socket buffers, takes no more
// than a few events ahead, and after WRITE_STALL_TIMEOUT without a byte
// taken the session ends with one end report. What waited for it is
// dropped.
TEST_F(VncClientTest, AServerThatStopsReadingEndsTheSessionAtTheWriteLimit) {
  std::promise<void> test_done;
  auto done = test_done.get_future().share();
  ScriptedPeer peer([done](PeerConn& c) {
    serve_handshake(c, {});
    done.wait();  // reads nothing more
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  auto sink = std::make_shared<RecordingSink>();
  const auto t0 = clock.now();
  start(cl, sink);
  // Up to 24 MB of events, far beyond what loopback's buffers take.
  constexpr std::size_t N = 4'000'000;
  std::atomic<bool> stop_sending{false};
  std::atomic<std::size_t> queued{0};
  auto tx = input_tx;
  auto sending = asio::co_spawn(
      rt.executor(),
      [&stop_sending, &queued, tx]() mutable -> asio::awaitable<void> {
        for (std::size_t i = 0; i < N && !stop_sending; ++i) {
          app::PointerEvent e{static_cast<std::uint16_t>(i % 1024), static_cast<std::uint16_t>(i % 640), 1};
          if (!co_await tx.send(e)) co_return;
          ++queued;
        }
      },
      asio::use_future);
  // No time passes on the clock: the write's limit runs from t0, and its
  // wait is armed once the buffers are full.
  ASSERT_TRUE(clock.wait_armed(t0 + WRITE_STALL_TIMEOUT, 1, 120s));
  EXPECT_LT(queued.load(), N) << "the server's side took everything";
  EXPECT_GT(queued.load() * POINTER_EVENT_SIZE, std::size_t{1} << 20) << "megabytes went out first";
  EXPECT_LE(cl->most_pointer_events_waiting(), MAX_WAITING_POINTER_EVENTS);
  clock.advance(WRITE_STALL_TIMEOUT - 1ms);
  EXPECT_EQ(sink->ended_count(), 0);
  clock.advance(1ms);
  EXPECT_EQ(sink->wait_ended(), 1);
  ASSERT_TRUE(eventually([&] { return cl->finished(); }));
  EXPECT_EQ(sink->ended_count(), 1);
  stop_sending = true;
  {
    auto queue = input_slot.try_lock();
    ASSERT_TRUE(queue.has_value()) << "the session let go of the input queue";
    (*queue)->clear();  // the sender's last wait ends
  }
  sending.get();
  test_done.set_value();
}

}  // namespace
}  // namespace qvl::vnc
