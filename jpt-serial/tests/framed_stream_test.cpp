/*
 * Drives FramedStream from both ends: over a loopback TCP pair, where the test plays the peer with
 * blocking writes, and over a scripted byte stream that can fail on demand. Awaited calls go
 * through run_co, which runs the io_context until no work is left, so peer steps and stream steps
 * can alternate on one thread. Bytes the stream has buffered carry over from one call to the next,
 * and several tests rest on that. The last tests cover connecting itself.
 */
#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <deque>
#include <thread>

#include "jpt/codec.hpp"
#include "jpt/framed_stream.hpp"
#include "jpt/tcp.hpp"
#include "platform/os_error.hpp"
#include "test_support.hpp"

namespace qvl::jpt {
namespace {

using namespace std::chrono_literals;
using testing::run_co;
using testing::sleep_for;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// io comes first because both sockets are built on it and must be destroyed before it. The stream
// takes over pair.ours, which leaves pair.peer for the test to write to, read from or close.
struct jpt_tcp_stream : ::testing::Test {
    asio::io_context io;
    testing::TcpPair pair = testing::make_tcp_pair(io, "127.0.0.11");
    FramedStream stream{std::make_unique<TcpByteStream>(std::move(pair.ours))};

    void peer_write(const Bytes& b) { asio::write(pair.peer, asio::buffer(b)); }
    JptItem next(std::chrono::milliseconds wait = 500ms) {
        return run_co(io, stream.next(Clock::now() + wait));
    }
};

TEST_F(jpt_tcp_stream, frames_split_across_segments_and_packed_in_one) {
    // One frame dribbled out a byte at a time, then three in one write.
    const Bytes first{0x24, 0x51, 0x00, 0x02, 0x01, 0x00, 0x2A};
    run_co(io, [&]() -> asio::awaitable<void> {
        // The writer runs beside the reader on the same io_context, and its 2 ms pauses let the
        // reader meet the frame unfinished. The references it captures stay valid because run_co
        // returns only after both coroutines have ended.
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            for (auto b : first) {
                co_await asio::async_write(pair.peer, asio::buffer(&b, 1), asio::use_awaitable);
                co_await sleep_for(2ms);
            }
        }, asio::detached);
        auto item = co_await stream.next(Clock::now() + 1s);
        EXPECT_EQ(item.kind, JptItem::Frame);
        EXPECT_EQ(*item.frame, JptFrame(0x51, {0x01, 0x00}));
    }());
    // These 16 bytes hold frames of 5, 6 and 5 bytes. One read may take them together, so later
    // calls must look in the buffer before waiting on the socket.
    peer_write({0x24, 0x38, 0x00, 0x00, 0x2A, 0x24, 0x39, 0x00, 0x01, 0x05, 0x2A, 0x24, 0x79, 0x00, 0x00, 0x2A});
    for (std::uint16_t c : {0x38, 0x39, 0x79}) {
        auto item = next();
        ASSERT_EQ(item.kind, JptItem::Frame);
        EXPECT_EQ(item.frame->command(), c);
    }
}

// The first frame declares one payload byte, so its end mark is due at the sixth byte, where 0x2B
// stands instead of 0x2A. The frame behind it has to be delivered before the close is reported as
// End.
TEST_F(jpt_tcp_stream, good_frame_behind_damaged_one_survives_the_end) {
    // Both arrive in one read and the peer closes: the good one still comes out.
    peer_write({0x24, 0x51, 0x00, 0x01, 0x07, 0x2B, 0x24, 0x48, 0x00, 0x02, 0x0A, 0x00, 0x2A});
    pair.peer.close();
    auto item = next();
    ASSERT_EQ(item.kind, JptItem::Frame);
    EXPECT_EQ(*item.frame, JptFrame(0x48, {0x0A, 0x00}));
    EXPECT_EQ(next().kind, JptItem::End);
}

TEST_F(jpt_tcp_stream, end_with_cut_frame_reports_remaining_bytes_once) {
    peer_write({0x24, 0x51});
    pair.peer.close();
    auto item = next();
    EXPECT_EQ(item.kind, JptItem::Error);
    EXPECT_EQ(item.error, "bytes remaining on stream");
    EXPECT_EQ(next().kind, JptItem::End);
    EXPECT_EQ(next().kind, JptItem::End);  // still ended when read again
}

// Without a 0x24 the decoder discards both bytes, so nothing is left over to report when the peer
// closes.
TEST_F(jpt_tcp_stream, end_with_only_junk_is_a_clean_end) {
    peer_write({0x11, 0x22});
    pair.peer.close();
    EXPECT_EQ(next().kind, JptItem::End);
}

TEST_F(jpt_tcp_stream, timed_out_wait_keeps_what_arrives_later) {
    EXPECT_EQ(next(30ms).kind, JptItem::Timeout);
    EXPECT_EQ(stream.poll().kind, JptItem::Timeout);
    peer_write({0x24, 0x40, 0x00, 0x02, 0x01, 0x00});  // half a frame, then a timeout
    EXPECT_EQ(next(30ms).kind, JptItem::Timeout);
    // This end mark completes the six bytes kept across the timeout: a payload length of 2 makes a
    // frame of 4 + 2 + 1 = 7 bytes.
    peer_write({0x2A});
    auto item = next();
    ASSERT_EQ(item.kind, JptItem::Frame);
    EXPECT_EQ(*item.frame, JptFrame(0x40, {0x01, 0x00}));
}

TEST_F(jpt_tcp_stream, poll_takes_only_what_is_there) {
    peer_write({0x24, 0x01, 0x00, 0x00, 0x2A, 0x24, 0x02});
    // All seven bytes have crossed loopback; our stream has not been awaited.
    auto& socket = static_cast<TcpByteStream&>(stream.bytes()).socket();
    // Loopback delivery is not instant, so the test spins until the kernel reports seven bytes.
    // The limit turns a lost write into a failed assertion instead of a hang.
    const auto limit = Clock::now() + 5s;
    while (socket.available() < 7 && Clock::now() < limit) std::this_thread::yield();
    ASSERT_EQ(socket.available(), 7u);
    auto a = stream.poll();
    ASSERT_EQ(a.kind, JptItem::Frame);
    EXPECT_EQ(a.frame->command(), 1);
    EXPECT_EQ(stream.poll().kind, JptItem::Timeout);
    EXPECT_EQ(stream.buffered(), 2u);  // the partial frame waits for more
}

TEST_F(jpt_tcp_stream, sends_wire_form) {
    EXPECT_EQ(run_co(io, stream.send(JptFrame(0x18, {0x64, 0x00}))), "");
    Bytes got(7);
    asio::read(pair.peer, asio::buffer(got));
    EXPECT_EQ(got, (Bytes{0x24, 0x18, 0x00, 0x02, 0x64, 0x00, 0x2A}));
}

// A byte stream whose writes follow a script, recording what was taken.
struct ScriptedWrites final : ByteStream {
    // Each write_some call uses up one entry from the front; once they run out, writes succeed in
    // full again.
    std::deque<WriteOutcome> script;  // empty: take everything
    Bytes written;
    asio::awaitable<bool> wait_readable(runtime::Clock::time_point, const runtime::Clock&) override { co_return false; }
    ReadOutcome read_now(std::span<std::uint8_t>) override { return {ReadOutcome::WouldBlock, 0, {}}; }
    asio::awaitable<WriteOutcome> write_some(std::span<const std::uint8_t> b, runtime::Clock::time_point,
                                             const runtime::Clock&) override {
        WriteOutcome w{b.size(), {}};
        if (!script.empty()) {
            w = script.front();
            script.pop_front();
        }
        // A failed outcome records nothing, whatever its n. A scripted n must not exceed the
        // span's size, since it is used as an offset into it.
        written.insert(written.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(w.error.empty() ? w.n : 0));
        co_return w;
    }
    asio::awaitable<std::string> flush() override { co_return std::string(); }
};

TEST(jpt_framed_stream, failed_send_leaves_nothing_behind) {
    asio::io_context io;
    auto owned = std::make_unique<ScriptedWrites>();
    // Ownership moves into the stream, so this pointer is valid only while the stream lives.
    auto* bytes = owned.get();
    FramedStream stream(std::move(owned));

    // Part of a setting goes out, then the write fails: the rest is dropped.
    bytes->script = {{3, {}}, {0, "Broken pipe (os error 32)"}};
    // The request is 7 bytes long: the first write takes 3, and the next attempt meets the error.
    // If the other 4 stayed queued, they would go out ahead of the next request and garble it.
    EXPECT_EQ(run_co(io, stream.send(jpt_request(0x01, 4096))), "Broken pipe (os error 32)");
    bytes->written.clear();
    EXPECT_EQ(run_co(io, stream.send(jpt_request(0x51, 1))), "");
    EXPECT_EQ(bytes->written, (Bytes{0x24, 0x51, 0x00, 0x02, 0x01, 0x00, 0x2A}));

    // A write that takes nothing is a failure of its own.
    bytes->script = {{0, {}}};
    // Zero bytes with no error text must end the send, as retrying could loop forever.
    EXPECT_EQ(run_co(io, stream.send(jpt_request(0x18, 5))), "failed to write frame to transport");
    bytes->written.clear();
    EXPECT_EQ(run_co(io, stream.send(jpt_request(0x11, 1))), "");
    EXPECT_EQ(bytes->written, (Bytes{0x24, 0x11, 0x00, 0x02, 0x01, 0x00, 0x2A}));
}

TEST(jpt_tcp, connect_refused_gives_system_text) {
    asio::io_context io;
    // A port that was just free: bound, then closed again.
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.12"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    auto r = run_co(io, connect_jpt_tcp(io.get_executor(), "127.0.0.12:" + std::to_string(port)));
    ASSERT_FALSE(r);
    // The expected text is built through os_error_text because the wording of a refusal differs
    // between systems.
    EXPECT_EQ(r.error(), platform::os_error_text(asio::error::make_error_code(asio::error::connection_refused)));
}

TEST(jpt_tcp, connect_sets_no_delay) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.12"), 0));
    // The acceptor is already listening, so the system completes the handshake without an accept
    // call.
    auto r = run_co(io, connect_jpt_tcp(io.get_executor(),
                                         "127.0.0.12:" + std::to_string(acceptor.local_endpoint().port())));
    ASSERT_TRUE(r) << r.error();
    // A fresh no_delay holds false, so a true value below has to come from the socket.
    asio::ip::tcp::no_delay opt;
    r.value()->socket().get_option(opt);
    EXPECT_TRUE(opt.value());
    EXPECT_EQ(r.value()->end_text(), "Connection closed.");
}

}  // namespace
}  // namespace qvl::jpt
