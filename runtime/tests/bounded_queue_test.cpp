#include "runtime/bounded_queue.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using qvl::runtime::make_bounded_queue;

namespace {

TEST(BoundedQueue, FullQueueMakesTheSenderWait) {
  asio::io_context io;
  auto [tx, rx] = make_bounded_queue<int>(2);
  std::vector<bool> sent;
  asio::co_spawn(
      io,
      [&, tx = tx]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) sent.push_back(co_await tx.send(i));
      },
      asio::detached);
  io.poll();
  io.restart();
  EXPECT_EQ(sent.size(), 2u);  // the third send waits for room
  EXPECT_EQ(rx.size(), 2u);

  EXPECT_EQ(rx.try_recv(), std::optional<int>(0));
  io.poll();
  io.restart();
  EXPECT_EQ(sent, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(2));
  int extra = 9;
  EXPECT_TRUE(tx.try_send(extra));
}

TEST(BoundedQueue, BufferedItemsComeBeforeClosed) {
  asio::io_context io;
  auto q = make_bounded_queue<int>(8);
  auto rx = std::move(q.second);
  {
    auto tx = std::move(q.first);
    for (int i = 0; i < 3; ++i) {
      int v = i;
      ASSERT_TRUE(tx.try_send(v));
    }
  }  // the last sender is gone: closed, but three items are still buffered
  std::vector<std::optional<int>> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 4; ++i) got.push_back(co_await rx.recv());
      },
      asio::detached);
  io.run();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{0, 1, 2, std::nullopt}));
}

TEST(BoundedQueue, WaitingReceiverWakesOnSendAndOnClose) {
  asio::io_context io;
  auto [tx, rx] = make_bounded_queue<int>(1);
  std::vector<std::optional<int>> got;
  asio::co_spawn(
      io,
      [&, &r = rx]() -> asio::awaitable<void> {  // clang 14 cannot capture a structured binding
        got.push_back(co_await r.recv());
        got.push_back(co_await r.recv());
      },
      asio::detached);
  io.poll();
  io.restart();
  EXPECT_TRUE(got.empty());
  int v = 7;
  ASSERT_TRUE(tx.try_send(v));
  io.poll();
  io.restart();
  tx.close();
  io.run();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{7, std::nullopt}));
}

TEST(BoundedQueue, DroppingTheReceiverReleasesWaitingSenders) {
  asio::io_context io;
  auto q = make_bounded_queue<int>(1);
  auto tx = q.first;
  std::optional<qvl::runtime::Receiver<int>> rx(std::move(q.second));
  std::vector<bool> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        results.push_back(co_await tx.send(1));
        results.push_back(co_await tx.send(2));  // waits: full
        results.push_back(co_await tx.send(3));  // closed
      },
      asio::detached);
  io.poll();
  io.restart();
  EXPECT_EQ(results, (std::vector<bool>{true}));
  rx.reset();
  io.run();
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
}

TEST(BoundedQueue, ClearDropsBufferedItemsAndFreesRoom) {
  auto [tx, rx] = make_bounded_queue<int>(2);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(tx.try_send(a));
  ASSERT_TRUE(tx.try_send(b));
  EXPECT_FALSE(tx.try_send(c));
  EXPECT_EQ(rx.clear(), 2u);
  EXPECT_TRUE(tx.try_send(c));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(3));
}

}  // namespace
