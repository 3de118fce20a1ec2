// The serial relay as a byte stream: the SerialOpen handshake, reads and
// writes of SerialData, the keep-alive and the release, against a raw UDP
// peer that plays the controller.

#include <gtest/gtest.h>

#include "app/laser/tosk_jpt.hpp"
#include "laser_test_support.hpp"
#include "platform/system.hpp"
#include "runtime/clock.hpp"
#include "tosk/message.hpp"
#include "tosk/serial_relay.hpp"

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using testing::Bytes;

// The controller's side: a blocking UDP socket with a receive timeout.
struct Controller {
    explicit Controller(const char* ip) : socket(io, udp::endpoint(asio::ip::make_address(ip), 0)) {}
    asio::io_context io;
    udp::socket socket;
    udp::endpoint client;

    std::optional<tosk::ToskMessage> receive(std::chrono::milliseconds within = 10s) {
        socket.non_blocking(true);
        const auto until = std::chrono::steady_clock::now() + within;
        Bytes buf(65536);
        while (std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            auto n = socket.receive_from(asio::buffer(buf), client, 0, ec);
            if (!ec) return tosk::decode_tosk_message(std::span<const std::uint8_t>(buf.data(), n));
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    void send(const tosk::ToskMessage& m, udp::socket* from = nullptr) {
        (from ? *from : socket).send_to(asio::buffer(tosk::encode_tosk_message(m)), client);
    }
    std::uint16_t port() const { return socket.local_endpoint().port(); }
};

// The relay keeps time by a hand-moved clock: a SerialOpen try ends by the
// clock only when the test moves it, and so do the heartbeats.
struct laser_relay : ::testing::Test {
    runtime::ManualClock clock;  // outlives the runtime's tasks
    runtime::Runtime rt{2};
    const char* ip = testing::udp_loopback("127.0.0.170");
    Controller controller{ip};

    std::future<toolkit::Result<std::unique_ptr<ToskJptTransport>>> open() {
        return asio::co_spawn(rt.executor(),
                              open_tosk_serial(rt.executor(), ip, controller.port(), "/dev/ttyS2", 57600, clock),
                              asio::use_future);
    }
    // Ends the SerialOpen try that started at `started` by its time limit.
    void time_out_try(runtime::Clock::time_point started) {
        ASSERT_TRUE(clock.wait_armed(started + tosk::SERIAL_OPEN_WAIT));
        clock.advance_to(started + tosk::SERIAL_OPEN_WAIT);
    }
    // Opens with a prompt answer.
    std::unique_ptr<ToskJptTransport> opened() {
        auto f = open();
        EXPECT_TRUE(controller.receive());
        controller.send(tosk::SerialOpenResult{0, "ok"});
        auto r = f.get();
        EXPECT_TRUE(r) << r.error();
        return std::move(r.value());
    }
};

TEST_F(laser_relay, third_open_answered_from_another_port) {
    auto f = open();
    auto first = controller.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<tosk::SerialOpen>(*first), (tosk::SerialOpen{57600, "/dev/ttyS2"}));
    if (!platform::IS_WINDOWS) {
      // A stranger's answer ends the try and SerialOpen goes out again at once.
      // (Not under wine, where every loopback socket sends from 127.0.0.1.)
      udp::socket stranger(controller.io, udp::endpoint(asio::ip::make_address("127.0.0.171"), 0));
      controller.send(tosk::SerialOpenResult{0, ""}, &stranger);
      ASSERT_TRUE(controller.receive());  // the clock has not moved
    } else {
      time_out_try(clock.now());
      ASSERT_TRUE(controller.receive());
    }
    time_out_try(clock.now());  // a try timed out into the third
    ASSERT_TRUE(controller.receive());
    udp::socket other_port(controller.io, udp::endpoint(asio::ip::make_address(ip), 0));
    controller.send(tosk::SerialOpenResult{0, "whatever"}, &other_port);
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(controller.receive(100ms));  // exactly three SerialOpen
}

TEST_F(laser_relay, refusal_carries_the_controller_text) {
    auto f = open();
    ASSERT_TRUE(controller.receive());
    controller.send(tosk::Heartbeat{});  // not an answer: next try
    ASSERT_TRUE(controller.receive());
    controller.send(tosk::SerialOpenResult{1, "Permission denied"});
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied");
}

TEST_F(laser_relay, reads_join_datagrams_and_keep_the_rest) {
    auto t = opened();
    auto& s = t->relay();
    controller.send(tosk::SerialData{{}});  // empty: skipped
    controller.send(tosk::SerialData{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    ASSERT_TRUE(testing::run_on(rt, s.wait_readable(runtime::steady_clock().now() + 10s, runtime::steady_clock())));
    while (true) {  // the empty datagram may come first
        std::uint8_t four[4];
        auto r = s.read_now(four);
        if (r.kind == jpt::ReadOutcome::WouldBlock) {
            ASSERT_TRUE(testing::run_on(rt, s.wait_readable(runtime::steady_clock().now() + 10s, runtime::steady_clock())));
            continue;
        }
        ASSERT_EQ(r.kind, jpt::ReadOutcome::Bytes);
        EXPECT_EQ(Bytes(four, four + r.n), (Bytes{1, 2, 3, 4}));
        break;
    }
    std::uint8_t rest[16];
    auto r = s.read_now(rest);  // from the pending bytes, no receive
    ASSERT_EQ(r.kind, jpt::ReadOutcome::Bytes);
    EXPECT_EQ(Bytes(rest, rest + r.n), (Bytes{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(s.read_now(rest).kind, jpt::ReadOutcome::WouldBlock);
}

TEST_F(laser_relay, writes_go_out_in_1200_byte_datagrams) {
    auto t = opened();
    auto& s = t->relay();
    Bytes data(3000, 0x5A);
    std::span<const std::uint8_t> left(data);
    std::vector<std::size_t> sizes;
    while (!left.empty()) {
        auto w = testing::run_on(rt, s.write_some(left, runtime::Clock::time_point::max(), runtime::steady_clock()));
        ASSERT_TRUE(w.error.empty());
        sizes.push_back(w.n);
        left = left.subspan(w.n);
        auto m = controller.receive();
        ASSERT_TRUE(m);
        EXPECT_EQ(std::get<tosk::SerialData>(*m).data.size(), w.n);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1200, 1200, 600}));
}

TEST_F(laser_relay, heartbeats_every_two_seconds_until_released) {
    auto t = opened();
    const auto opened_at = clock.now();
    for (int k = 1; k <= 2; ++k) {
        const auto due = opened_at + k * tosk::JPT_RELAY_KEEPALIVE_INTERVAL;
        ASSERT_TRUE(clock.wait_armed(due)) << k;
        clock.advance_to(due - 1ms);
        EXPECT_TRUE(clock.wait_armed(due)) << k;  // not yet fired
        clock.advance_to(due);
        auto hb = controller.receive();
        ASSERT_TRUE(hb) << k;
        EXPECT_TRUE(std::holds_alternative<tosk::Heartbeat>(*hb)) << k;  // the first datagram after the open
    }

    ASSERT_TRUE(clock.wait_armed(opened_at + 3 * tosk::JPT_RELAY_KEEPALIVE_INTERVAL));
    t.reset();  // the release: SerialClose once, then silence
    auto close = controller.receive();
    ASSERT_TRUE(close);
    EXPECT_TRUE(std::holds_alternative<tosk::SerialClose>(*close));
    // The keep-alive was aborted with the release: a beat that falls due
    // now never leaves.
    clock.advance(2 * tosk::JPT_RELAY_KEEPALIVE_INTERVAL);
    EXPECT_FALSE(controller.receive(100ms));
}

}  // namespace
}  // namespace qvl::app
