#include "vnc/client.hpp"

#include "rfb_peer.hpp"
#include "zrle_encode.hpp"

#include "runtime/os_error.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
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

class VncClientTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  runtime::Mutex<runtime::Receiver<app::PointerEvent>> input_slot;
  runtime::Sender<app::PointerEvent> input_tx;

  VncClientTest() {
    auto [tx, rx] = runtime::make_bounded_queue<app::PointerEvent>(4096);
    input_tx = std::move(tx);
    *input_slot.try_lock().value() = std::move(rx);
  }

  std::shared_ptr<Client> client(std::string password = TEST_PASSWORD) {
    return std::make_shared<Client>(rt.executor(), std::move(password));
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
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 10}, {16385, 10}}) {
    // Named captures: clang 14 cannot capture structured bindings.
    ScriptedPeer peer([width = w, height = h](PeerConn& c) {
      HandshakeScript s;
      s.width = width;
      s.height = height;
      s.expect_setup = false;
      serve_handshake(c, s);
    });
    auto cl = client();
    EXPECT_EQ(open(cl, peer.port_text()), "screen size " + std::to_string(w) + "x10 out of range");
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
  EXPECT_EQ(open(cl, std::to_string(port)), runtime::os_error_text(asio::error::connection_refused));
}

TEST_F(VncClientTest, SilentServerHitsTheHandshakeBound) {
  ScriptedPeer peer([](PeerConn& c) { c.wait_closed(10s); });
  auto cl = client();
  cl->set_timeouts(10s, 200ms);
  EXPECT_EQ(open(cl, peer.port_text()), HANDSHAKE_TIMED_OUT);
}

TEST_F(VncClientTest, StopDuringTheHandshakeCancelsIt) {
  ScriptedPeer peer([](PeerConn& c) { c.wait_closed(10s); });
  auto cl = client();
  auto f = asio::co_spawn(rt.executor(), cl->open("127.0.0.1", peer.port_text()), asio::use_future);
  std::this_thread::sleep_for(50ms);
  cl->stop();
  try {
    f.get();
    ADD_FAILURE() << "open succeeded";
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), CANCELLED_TEXT);
  }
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
    std::this_thread::sleep_for(100ms);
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
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink->ended_count(), 1);
  EXPECT_EQ(sink->image_count(), 3u);
  // The session let go of the input queue.
  EXPECT_TRUE(input_slot.try_lock().has_value() || [&] {
    std::this_thread::sleep_for(200ms);
    return input_slot.try_lock().has_value();
  }());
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
    EXPECT_EQ(sink->image_count(), 0u);
  }
}

TEST_F(VncClientTest, StopIsSilent) {
  std::atomic<bool> closed{false};
  ScriptedPeer peer([&](PeerConn& c) {
    serve_handshake(c, {});
    closed = c.wait_closed();
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  auto sink = std::make_shared<RecordingSink>();
  start(cl, sink);
  std::this_thread::sleep_for(50ms);
  cl->stop();
  peer.join();
  EXPECT_TRUE(closed);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink->ended_count(), 0);
  EXPECT_TRUE(input_slot.try_lock().has_value());
}

// On a static screen the writer asks again every 17 ms or more; queued
// pointer events go out in queue order, unchanged.
TEST_F(VncClientTest, RefreshRequestsAndPointerEvents) {
  std::vector<ClientMessage> got;
  ScriptedPeer peer([&](PeerConn& c) {
    serve_handshake(c, {.width = 1024, .height = 640});
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
      auto m = read_client_message(c, 1s);
      if (!m) break;
      got.push_back(std::move(*m));
    }
  });
  auto cl = client();
  ASSERT_EQ(open(cl, peer.port_text()), "");
  std::vector<app::PointerEvent> sent;
  for (int i = 0; i < 100; ++i) {
    sent.push_back({static_cast<std::uint16_t>(i * 10), static_cast<std::uint16_t>(639 - i), static_cast<std::uint8_t>(i % 8)});
    auto e = sent.back();
    ASSERT_TRUE(input_tx.try_send(e));
  }
  start(cl, std::make_shared<RecordingSink>());
  peer.join();
  cl->stop();

  std::vector<app::PointerEvent> pointer;
  std::size_t refreshes = 0;
  for (auto& m : got) {
    if (m.type == 5) {
      pointer.push_back({be16(&m.body[1]), be16(&m.body[3]), m.body[0]});
    } else {
      EXPECT_EQ(m.body, (Bytes{1, 0, 0, 0, 0, 4, 0, 2, 128})) << "incremental, whole screen";
      ++refreshes;
    }
  }
  EXPECT_EQ(pointer, sent);
  // About one per 17 ms over the second: never more often.
  EXPECT_GE(refreshes, 10u);
  EXPECT_LE(refreshes, 1000u / 17 + 2);
}

}  // namespace
}  // namespace qvl::vnc
