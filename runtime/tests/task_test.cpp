#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using qvl::runtime::AbortToken;
using qvl::runtime::spawn_task;

namespace {

TEST(Task, NothingIsSentAfterAbort) {
  asio::io_context io;
  std::vector<int> sent;
  auto handle = spawn_task(
      io.get_executor(),
      [&](AbortToken token) -> asio::awaitable<void> {
        for (int i = 0;; ++i) {
          // The task is between awaits when abort() raises the flag: it must
          // see the flag before its next send.
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          if (token.aborted()) co_return;
          sent.push_back(i);
        }
      },
      "sender");
  for (int i = 0; i < 5; ++i) io.run_one();
  handle.abort();
  auto at_abort = sent.size();
  io.run();
  EXPECT_EQ(sent.size(), at_abort);
  EXPECT_TRUE(handle.finished());
  EXPECT_TRUE(handle.aborted());
}

TEST(Task, AbortCancelsAPendingWaitAtOnce) {
  asio::io_context io;
  bool woke_normally = false;
  auto handle = spawn_task(
      io.get_executor(),
      [&](AbortToken) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 1h);
        co_await t.async_wait(asio::use_awaitable);
        woke_normally = true;
      },
      "sleeper");
  io.poll();
  EXPECT_FALSE(handle.finished());
  handle.abort();
  auto start = std::chrono::steady_clock::now();
  io.run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(woke_normally);
  EXPECT_TRUE(handle.finished());
}

TEST(Task, EscapingExceptionEndsOnlyTheTask) {
  asio::io_context io;
  auto handle = spawn_task(
      io.get_executor(),
      [](AbortToken) -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
      },
      "thrower");
  testing::internal::CaptureStderr();
  io.run();
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(handle.finished());
  EXPECT_NE(err.find("[thrower]"), std::string::npos);
  EXPECT_NE(err.find("boom"), std::string::npos);

  io.restart();
  testing::internal::CaptureStderr();
  qvl::runtime::spawn_detached(
      io.get_executor(),
      []() -> asio::awaitable<void> {
        throw std::logic_error("detached boom");
        co_return;
      }(),
      "detached");
  io.run();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("detached boom"), std::string::npos);
}

TEST(Task, AbortFromAnotherThreadOnTheWorkerPool) {
  qvl::runtime::Runtime rt(3);
  std::atomic<int> after_abort_sends{0};
  std::atomic<bool> abort_seen{false};
  std::atomic<int> ticks{0};
  auto handle = spawn_task(
      rt.executor(),
      [&](AbortToken token) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (;;) {
          t.expires_after(1ms);
          co_await t.async_wait(asio::use_awaitable);
          ++ticks;
          if (token.aborted()) {
            abort_seen = true;
            co_return;
          }
          if (abort_seen) ++after_abort_sends;
        }
      },
      "ticker");
  // Aborted while it is running on the pool.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (ticks.load() < 5 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_GE(ticks.load(), 5);
  handle.abort();
  for (int i = 0; i < 500 && !handle.finished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handle.finished());
  EXPECT_EQ(after_abort_sends.load(), 0);
}

}  // namespace
