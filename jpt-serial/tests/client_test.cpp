// The request exchanges over a TCP link to the simulated laser source.

#include <gtest/gtest.h>

#include <asio/write.hpp>

#include <future>
#include <thread>

#include "jpt/client.hpp"
#include "jpt/tcp.hpp"
#include "runtime/clock.hpp"
#include "sim/jpt_laser.hpp"
#include "test_support.hpp"

namespace qvl::jpt {
namespace {

using namespace std::chrono_literals;
using testing::run_co;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct jpt_exchange : ::testing::Test {
    asio::io_context sim_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{sim_io.get_executor()};
    std::thread sim_thread{[this] { sim_io.run(); }};
    std::shared_ptr<sim::JptLaser> laser = std::make_shared<sim::JptLaser>();
    std::unique_ptr<sim::JptLaserTcp> peer;
    asio::io_context io;
    std::unique_ptr<JptTcpTransport> link;

    // What both the link and the simulated laser keep time by.
    virtual const runtime::Clock& clock() const { return runtime::steady_clock(); }

    void SetUp() override {
        peer = std::make_unique<sim::JptLaserTcp>(
            sim_io.get_executor(), laser, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.13"), 0), clock());
        auto r = run_co(io, connect_jpt_tcp(io.get_executor(), "127.0.0.13:" + std::to_string(peer->endpoint().port()),
                                            clock()));
        ASSERT_TRUE(r) << r.error();
        link = std::move(r.value());
        while (peer->accepted() == 0) std::this_thread::yield();
    }
    void TearDown() override {
        link.reset();
        peer.reset();
        work.reset();
        sim_io.stop();
        sim_thread.join();
    }
    // Every request with `code` is answered with `reply`.
    void script(std::uint16_t code, sim::JptReply reply) {
        laser->set_script([code, reply](const JptFrame& r, sim::JptLaserModel&) -> std::optional<sim::JptReply> {
            if (r.command() != code) return std::nullopt;
            return reply;
        });
    }
    std::string ask(std::uint16_t code) {
        auto r = run_co(io, request(*link, jpt_request(code, 1)));
        if (!r) return "error: " + r.error();
        return "frame " + std::to_string(r->command()) + " payload " + std::to_string(r->payload().size());
    }
};

TEST_F(jpt_exchange, reply_behind_other_codes) {
    script(0x28, sim::paced({sim::jpt_bytes(0x40, {1, 0}), sim::jpt_bytes(0x128, {1, 0}),
                             sim::jpt_bytes(0x28, {2, 0, 9})}, 20ms));
    EXPECT_EQ(ask(0x28), "frame 40 payload 3");
}

TEST_F(jpt_exchange, damaged_frame_before_reply) {
    script(0x3F, sim::paced({sim::damaged_jpt_bytes(0x3F, {0x41, 0x42}), sim::jpt_bytes(0x3F, {0x43})}, 0ms));
    EXPECT_EQ(ask(0x3F), "frame 63 payload 1");
}

// What looks like the reply sits inside a damaged frame's payload, with
// junk behind it: it is never taken for the reply.
TEST_F(jpt_exchange, frame_inside_a_damaged_payload_is_no_reply) {
    script(0x10, sim::JptReply{{{0ms, Bytes{0x24, 0x51, 0x00, 0x05, 0x24, 0x10, 0x00, 0x00, 0x2A, 0x2B, 0x00}}}, false});
    EXPECT_EQ(ask(0x10), "error: Response timeout.");
}

TEST_F(jpt_exchange, only_other_codes_time_out) {
    std::vector<Bytes> noise(20, sim::jpt_bytes(0x40, {0, 0}));
    script(0x18, sim::paced(noise, 40ms));
    EXPECT_EQ(ask(0x18), "error: Response timeout.");
}

TEST_F(jpt_exchange, closed_peer_reads_as_connection_closed) {
    peer->drop_connections();
    EXPECT_EQ(ask(0x28), "error: Connection closed.");
}

// The same link on a hand-moved clock: every limit falls exactly where it is
// set, and the test moves time only when the code has come to rest on it.
struct jpt_exchange_on_clock : jpt_exchange {
    runtime::ManualClock manual;
    const runtime::Clock& clock() const override { return manual; }
    Clock::time_point t0 = manual.now();

    // One move of the clock: once timers are armed for every instant of
    // `armed` (the code has come to rest), on to `to`.
    struct Step {
        std::vector<Clock::duration> armed;
        Clock::duration to;
    };
    // The moves, on a thread of their own while the test thread runs the
    // exchange. False when the code did not come to rest as expected.
    std::future<bool> move_through(std::vector<Step> steps) {
        return std::async(std::launch::async, [this, steps] {
            for (const auto& step : steps) {
                for (auto at : step.armed) {
                    if (!manual.wait_armed(t0 + at)) return false;
                }
                manual.advance_to(t0 + step.to);
            }
            return true;
        });
    }
    // Waits (in real time) until the laser's bytes have reached our socket.
    bool bytes_arrived() {
        for (int i = 0; i < 5000; ++i) {
            if (link->socket().available() > 0) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

TEST_F(jpt_exchange_on_clock, late_reply_times_out_and_is_drained_later) {
    script(0x40, sim::JptReply{{{600ms, sim::jpt_bytes(0x40, {1, 0})}}, false});
    // Our limit, and the laser's late reply already on its way.
    auto timeout = move_through({{{500ms, 600ms}, 500ms}});
    EXPECT_EQ(ask(0x40), "error: Response timeout.");
    EXPECT_TRUE(timeout.get());
    EXPECT_EQ(manual.now() - t0, 500ms);
    EXPECT_TRUE(move_through({{{600ms}, 600ms}}).get());  // the late reply goes out
    ASSERT_TRUE(bytes_arrived());
    laser->set_script(nullptr);
    EXPECT_EQ(ask(0x36), "frame 54 payload 2");
    // A stale frame with the code about to be asked is not taken as the reply.
    script(0x35, sim::JptReply{{{0ms, sim::jpt_bytes(0x35, {0xAA, 0xBB})}, {100ms, sim::jpt_bytes(0x40, {})}}, false});
    EXPECT_EQ(ask(0x35), "frame 53 payload 2");
    EXPECT_TRUE(move_through({{{700ms}, 700ms}}).get());
    ASSERT_TRUE(bytes_arrived());
    laser->set_script(nullptr);
    auto r = run_co(io, request(*link, jpt_request(0x40, 1)));
    ASSERT_TRUE(r);
    EXPECT_EQ(Bytes(r->payload().begin(), r->payload().end()), (Bytes{0x00, 0x00}));  // the model's, not the stale one
}

TEST_F(jpt_exchange_on_clock, burst_with_nothing_is_empty_after_both_waits) {
    script(0x51, sim::JptReply{});
    // The acknowledgement's 500 ms, then one frame gap of 350 ms.
    auto waits = move_through({{{500ms}, 500ms}, {{850ms}, 850ms}});
    auto r = run_co(io, request_multi(*link, jpt_request(0x51, 1)));
    EXPECT_TRUE(waits.get());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(manual.now() - t0, 850ms);
}

TEST_F(jpt_exchange_on_clock, burst_goes_on_while_frames_keep_coming) {
    std::vector<Bytes> slow;
    for (int i = 0; i < 7; ++i) slow.push_back(sim::jpt_bytes(0x39, {static_cast<std::uint8_t>(i), 0}));
    script(0x51, sim::paced(slow, 300ms));
    // Frames 300 ms apart, inside the 350 ms gap: each move waits for the
    // laser's next frame and our gap after the last one; the last gap ends it.
    std::vector<Step> steps;
    for (int i = 1; i < 7; ++i) steps.push_back({{i * 300ms, (i - 1) * 300ms + 350ms}, i * 300ms});
    steps.push_back({{6 * 300ms + 350ms}, 6 * 300ms + 350ms});
    auto frames = move_through(steps);
    auto r = run_co(io, request_multi(*link, jpt_request(0x51, 1)));
    EXPECT_TRUE(frames.get());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 6u);  // the first is the acknowledgement's place
    EXPECT_EQ(r->front().payload()[0], 1);
    EXPECT_EQ(manual.now() - t0, 6 * 300ms + 350ms);
}

// A laser source that stops reading: our buffers fill and the peer's window
// closes. The send gives up at the request's own limit, the link stays, and
// once the laser reads again the next request gets its answer.
TEST(jpt_exchange_stalled, send_to_a_laser_that_stops_reading_ends_at_the_limit) {
    asio::io_context io;
    runtime::ManualClock manual;
    auto pair = testing::make_tcp_pair(io, "127.0.97.2");
    pair.ours.set_option(asio::socket_base::send_buffer_size(4096));
    pair.peer.set_option(asio::socket_base::receive_buffer_size(4096));
    JptTcpTransport link(std::move(pair.ours), manual);
    // Earlier bytes the laser never read: no room is left.
    const Bytes junk(4096, 0x55);
    std::size_t stuck = 0;
    for (;;) {
        std::error_code ec;
        stuck += link.socket().write_some(asio::buffer(junk), ec);
        if (ec) break;
    }
    const auto t0 = manual.now();
    auto mover = std::async(std::launch::async, [&] {
        if (!manual.wait_armed(t0 + 500ms)) return false;
        manual.advance_to(t0 + 500ms);
        return true;
    });
    auto r = run_co(io, request(link, jpt_request(0x28, 1)));
    ASSERT_TRUE(mover.get());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SEND_TIMEOUT_TEXT);
    EXPECT_EQ(manual.now() - t0, 500ms);

    // The laser reads again: what was stuck, then the next request, answered.
    sim::JptLaser laser;
    std::thread reader([&] {
        Bytes buf(65536);
        for (;;) {
            std::error_code ec;
            const std::size_t n = pair.peer.read_some(asio::buffer(buf), ec);
            if (ec) return;
            // The junk carries no start mark: only our request reaches the model.
            auto replies = laser.feed(std::span<const std::uint8_t>(buf.data(), n));
            if (replies.empty()) continue;
            for (auto& chunk : replies.front().chunks) asio::write(pair.peer, asio::buffer(chunk.bytes), ec);
            return;
        }
    });
    auto next = run_co(io, request(link, jpt_request(0x36, 1)));
    reader.join();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->command(), 0x36);
    EXPECT_GT(stuck, 0u);
}

// The simulated laser served by several threads at once (as a peer process
// with a runtime of its own serves it): every request still gets its reply.
// Its reply writer once raced the reader, and a reply could wait for the
// next request.
TEST(jpt_laser_on_threads, answers_every_request) {
    asio::io_context sim_io;
    auto work = asio::make_work_guard(sim_io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { sim_io.run(); });
    {
        auto laser = std::make_shared<sim::JptLaser>();
        sim::JptLaserTcp peer(sim_io.get_executor(), laser,
                              asio::ip::tcp::endpoint(asio::ip::make_address("127.0.97.1"), 0));
        asio::io_context io;
        auto c = run_co(io, connect_jpt_tcp(io.get_executor(), "127.0.97.1:" + std::to_string(peer.endpoint().port())));
        ASSERT_TRUE(c) << c.error();
        auto link = std::move(c.value());
        for (int i = 0; i < 300; ++i) {
            auto burst = run_co(io, read_status_burst(*link));
            ASSERT_TRUE(burst && burst->size() == 8)
                << "exchange " << i << ": " << (burst ? "short burst" : burst.error());
            auto red = run_co(io, read_red_power(*link));
            ASSERT_TRUE(red) << "exchange " << i << ": " << red.error();
            EXPECT_EQ(*red, 50);
        }
        EXPECT_TRUE(laser->violations().empty());
    }
    work.reset();
    sim_io.stop();
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace qvl::jpt
