#include "runtime/oneshot.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>

using qvl::runtime::make_oneshot;

namespace {

TEST(OneShot, DeliversTheValueToAWaitingReceiver) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<std::string>();
  std::optional<std::string> got;
  bool done = false;
  asio::co_spawn(
      io,
      [&, rx = rx]() mutable -> asio::awaitable<void> {
        got = co_await rx.wait();
        done = true;
      },
      asio::detached);
  io.poll();
  io.restart();
  EXPECT_FALSE(done);
  EXPECT_TRUE(tx.send("end"));
  io.run();
  EXPECT_TRUE(done);
  EXPECT_EQ(got, "end");
}

TEST(OneShot, DroppedSenderGivesNothing) {
  asio::io_context io;
  auto p = make_oneshot<int>();
  auto rx = p.second;
  std::optional<int> got = 5;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = co_await rx.wait(); }, asio::detached);
  io.poll();
  io.restart();
  { auto gone = std::move(p.first); }
  io.run();
  EXPECT_EQ(got, std::nullopt);
}

TEST(OneShot, ValueSentBeforeTheWaitIsKept) {
  auto [tx, rx] = make_oneshot<int>();
  tx.send(3);
  EXPECT_TRUE(rx.is_ready());
  EXPECT_EQ(rx.try_take(), std::optional<int>(3));
  EXPECT_EQ(rx.try_take(), std::nullopt);
}

// The sender holds the last reference, so the state ends inside the drop;
// the drop once unlocked the state's mutex after freeing it (the thread
// checker reports the unlock).
TEST(OneShot, SenderDroppedAfterTheReceiverLetsGoOfTheState) {
  auto [tx, rx] = make_oneshot<int>();
  { auto gone = std::move(rx); }
  tx = {};
  EXPECT_FALSE(tx);
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
