// Timers on a hand-moved clock and the time limits built on them, each step
// run to rest on a one-thread io_context: no sleeps, exact instants.
#include "runtime/clock.hpp"
#include "runtime/deadline.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "platform/system.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvl::runtime::Clock;
using qvl::runtime::ManualClock;
using qvl::runtime::SocketWait;
using qvl::runtime::Timer;
using qvl::runtime::WaitResult;
using qvl::runtime::Watchdog;

struct ManualRig {
  asio::io_context io;
  ManualClock clock;
  Clock::time_point t0 = clock.now();
  void settle() {
    io.restart();
    io.poll();
  }
  void advance(Clock::duration d) {
    clock.advance(d);
    settle();
  }
};

TEST(ManualClockTimer, FiresExactlyAtItsExpiry) {
  ManualRig r;
  Timer timer(r.io.get_executor(), r.clock);
  timer.expires_after(300ms);
  std::vector<std::pair<std::error_code, Clock::duration>> seen;
  timer.async_wait([&](std::error_code ec) { seen.emplace_back(ec, r.clock.now() - r.t0); });
  r.settle();
  EXPECT_EQ(r.clock.pending(), 1u);
  EXPECT_EQ(r.clock.next_expiry(), r.t0 + 300ms);
  r.advance(299ms);
  EXPECT_TRUE(seen.empty());
  r.advance(1ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].first);
  EXPECT_EQ(seen[0].second, 300ms);
  EXPECT_EQ(r.clock.pending(), 0u);
}

TEST(ManualClockTimer, RearmCancelAndAnExpiryAlreadyPassed) {
  ManualRig r;
  Timer timer(r.io.get_executor(), r.clock);
  std::vector<std::error_code> seen;
  auto record = [&](std::error_code ec) { seen.push_back(ec); };

  timer.expires_after(100ms);
  timer.async_wait(record);
  timer.expires_after(200ms);  // the first wait ends aborted; the old arm never fires
  timer.async_wait(record);
  r.advance(150ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], asio::error::operation_aborted);
  r.advance(50ms);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1]);

  timer.expires_after(100ms);
  timer.async_wait(record);
  timer.cancel();
  r.advance(1s);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], asio::error::operation_aborted);

  // Due when armed, or due before anyone waits: the wait completes at once.
  timer.expires_at(r.clock.now());
  timer.async_wait(record);
  r.settle();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[3]);
  timer.expires_after(10ms);
  r.advance(10ms);
  timer.async_wait(record);
  r.settle();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[4]);
}

TEST(ManualClockTimer, SleepEndsAtTheInstantOrOnCancellation) {
  ManualRig r;
  std::optional<bool> slept, cut;
  asio::co_spawn(
      r.io, [&]() -> asio::awaitable<void> { slept = co_await qvl::runtime::sleep_for(r.clock, 2s); },
      asio::detached);
  asio::cancellation_signal signal;
  asio::co_spawn(
      r.io, [&]() -> asio::awaitable<void> { cut = co_await qvl::runtime::sleep_for(r.clock, 2s); },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  r.settle();
  EXPECT_TRUE(r.clock.wait_pending(2, 0ms));
  signal.emit(asio::cancellation_type::terminal);
  r.advance(1999ms);
  EXPECT_FALSE(slept);
  EXPECT_EQ(cut, false);
  r.advance(1ms);
  EXPECT_EQ(slept, true);
}

TEST(WatchdogOnManualClock, FollowsAMovedDeadlineAndActsOncePerPassing) {
  ManualRig r;
  std::vector<Clock::duration> fired;
  Watchdog dog(r.io.get_executor(), r.clock, [&] { fired.push_back(r.clock.now() - r.t0); });
  dog.expires_at(r.t0 + 1s);
  r.advance(600ms);
  dog.expires_at(r.t0 + 1500ms);  // later: the timer stays, then follows on
  r.advance(400ms);
  EXPECT_TRUE(fired.empty());
  r.advance(500ms);
  EXPECT_EQ(fired, (std::vector<Clock::duration>{1500ms}));
  dog.expires_at(r.t0 + 3s);
  dog.expires_at(r.t0 + 2s);  // earlier: armed again
  r.advance(500ms);
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired.back(), 2s);
  dog.expires_after(1s);
  dog.stop();
  r.advance(5s);
  EXPECT_EQ(fired.size(), 2u);
}

TEST(SocketWaitOnManualClock, DeadlineReadyAndCancelledWithoutConsuming) {
  ManualRig r;
  asio::ip::udp::socket rx(r.io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.92.1"), 0));
  asio::ip::udp::socket tx(r.io, asio::ip::udp::v4());
  SocketWait waits(r.io.get_executor(), r.clock);
  std::vector<WaitResult> seen;
  auto wait_until = [&](Clock::time_point at) {
    asio::co_spawn(
        r.io, [&, at]() -> asio::awaitable<void> { seen.push_back(co_await waits.readable(rx, at)); },
        asio::detached);
    r.settle();
  };

  wait_until(r.t0 + 50ms);
  r.advance(49ms);
  EXPECT_TRUE(seen.empty());
  r.advance(1ms);
  EXPECT_EQ(seen, (std::vector<WaitResult>{WaitResult::Deadline}));

  wait_until(r.t0 + 1s);
  tx.send_to(asio::buffer("hi", 2), rx.local_endpoint());
  for (int i = 0; i < 1000 && seen.size() < 2; ++i) r.io.run_one_for(10ms);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], WaitResult::Ready);
  char buf[16];
  EXPECT_EQ(rx.receive(asio::buffer(buf)), 2u);  // the wait left the datagram in place

  wait_until(r.clock.now());  // already passed
  EXPECT_EQ(seen.back(), WaitResult::Deadline);

  asio::cancellation_signal signal;
  asio::co_spawn(
      r.io, [&]() -> asio::awaitable<void> { seen.push_back(co_await waits.readable(rx, r.t0 + 10s)); },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  r.settle();
  signal.emit(asio::cancellation_type::terminal);
  r.settle();
  EXPECT_EQ(seen.back(), WaitResult::Cancelled);
}

TEST(WithDeadline, KeepsAResultInTimeAndAbortsALateOne) {
  ManualRig r;
  std::optional<std::optional<int>> quick, late;
  bool late_unwound = false;
  asio::co_spawn(
      r.io,
      [&]() -> asio::awaitable<void> {
        quick = co_await qvl::runtime::with_deadline<int>(
            r.io.get_executor(), 1s,
            [&]() -> asio::awaitable<int> {
              co_await qvl::runtime::sleep_for(r.clock, 999ms);
              co_return 7;
            },
            "quick", r.clock);
      },
      asio::detached);
  asio::co_spawn(
      r.io,
      [&]() -> asio::awaitable<void> {
        late = co_await qvl::runtime::with_deadline<int>(
            r.io.get_executor(), 1s,
            [&]() -> asio::awaitable<int> {
              struct Unwound {
                bool& b;
                ~Unwound() { b = true; }
              } mark{late_unwound};
              co_await qvl::runtime::sleep_for(r.clock, 1h);
              co_return 8;
            },
            "late", r.clock);
      },
      asio::detached);
  r.settle();
  r.advance(999ms);
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, 7);
  EXPECT_FALSE(late);
  r.advance(1ms);
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  EXPECT_TRUE(late_unwound);
  EXPECT_EQ(r.clock.pending(), 0u);
}

// A peer that reads nothing: the write ends at the limit after the last
// byte taken, and every byte taken starts the limit over.
TEST(WriteWithProgressLimit, EndsWhenNothingIsTakenForTheLimit) {
  ManualRig r;
  using asio::ip::tcp;
  tcp::acceptor acceptor(r.io, {asio::ip::make_address(qvl::platform::IS_WINDOWS ? "127.0.0.1" : "127.0.91.7"), 0});
  tcp::socket writer(r.io);
  writer.connect(acceptor.local_endpoint());
  tcp::socket reader = acceptor.accept();
  writer.set_option(asio::socket_base::send_buffer_size(64 * 1024));
  reader.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
  writer.non_blocking(true);
  const std::vector<std::uint8_t> data(16 * 1024 * 1024, 0x5A);  // far more than the buffers hold
  std::optional<std::error_code> result;
  auto body = [&]() -> asio::awaitable<void> {
    result = co_await qvl::runtime::write_with_progress_limit(writer, data, 5s, r.clock);
  };
  asio::co_spawn(r.io, body(), asio::detached);
  r.settle();
  ASSERT_EQ(r.clock.next_expiry(), r.t0 + 5s) << "the buffers are full and the write waits";
  r.advance(4s);
  // The peer takes a little: the limit starts over from here.
  std::vector<std::uint8_t> some(256 * 1024);
  EXPECT_GT(reader.read_some(asio::buffer(some)), 0u);
  // Wait for the writer to have taken more (it refills what was read).
  for (int i = 0; i < 5000 && reader.available() == 0; ++i) {
    std::this_thread::sleep_for(1ms);
    r.settle();
  }
  ASSERT_GT(reader.available(), 0u);
  r.advance(1s);
  EXPECT_FALSE(result) << "past the first limit, but bytes were taken since";
  // Whatever more the system took came by now: at the latest a limit after it.
  r.advance(5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, asio::error::timed_out);
}

}  // namespace
