#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using qvl::runtime::AsyncLock;
using qvl::runtime::AsyncMutex;

namespace {

asio::awaitable<void> take_and_record(AsyncMutex& m, std::vector<std::string>& log, std::string name) {
  auto lock = co_await m.lock();
  log.push_back(name);
}

TEST(AsyncMutex, HandsTheLockOverInArrivalOrder) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  for (const char* n : {"a", "b", "c"}) asio::co_spawn(io, take_and_record(m, log, n), asio::detached);
  io.poll();
  io.restart();
  EXPECT_TRUE(log.empty());  // all three wait behind the holder

  held->unlock();
  // Handed over, not released: a newcomer cannot overtake the queue.
  EXPECT_TRUE(m.is_locked());
  EXPECT_FALSE(m.try_lock());
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = m.try_lock();
  asio::cancellation_signal cancel_b;
  bool b_aborted = false;
  asio::co_spawn(io, take_and_record(m, log, "a"), asio::detached);
  asio::co_spawn(io, take_and_record(m, log, "b"),
                 asio::bind_cancellation_slot(cancel_b.slot(), [&](std::exception_ptr ep) { b_aborted = ep != nullptr; }));
  asio::co_spawn(io, take_and_record(m, log, "c"), asio::detached);
  io.poll();
  io.restart();

  cancel_b.emit(asio::cancellation_type::all);
  io.poll();
  io.restart();
  EXPECT_TRUE(b_aborted);
  EXPECT_TRUE(m.is_locked());

  held->unlock();
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, WaiterCancelledAfterHandOverPassesTheLockOn) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = m.try_lock();
  asio::cancellation_signal cancel_a;
  asio::co_spawn(io, take_and_record(m, log, "a"), asio::bind_cancellation_slot(cancel_a.slot(), asio::detached));
  asio::co_spawn(io, take_and_record(m, log, "b"), asio::detached);
  io.poll();
  io.restart();

  held->unlock();           // the lock now belongs to "a", whose resumption is queued
  cancel_a.emit(asio::cancellation_type::all);  // too late to leave the queue
  io.run();
  // "a" owned the lock and released it; "b" was not starved.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, GuardsAValueAcrossAwaitsOnTheWorkerPool) {
  qvl::runtime::Runtime rt(4);
  qvl::runtime::Mutex<long> counter(0);
  constexpr int kTasks = 400;
  std::promise<void> all_done;
  std::atomic<int> remaining{kTasks};
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          auto g = co_await counter.lock();
          long v = *g;
          // Yield while holding the lock: another worker must not get in.
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          *g = v + 1;
        },
        [&](std::exception_ptr) {
          if (--remaining == 0) all_done.set_value();
        });
  }
  all_done.get_future().wait();
  auto g = counter.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, kTasks);
}

}  // namespace

// A task holding an owned guard may outlive the slot's other owners: the
// mutex stays until the guard is gone, and unlocking it then is safe.
TEST(AsyncMutex, OwnedGuardKeepsTheSlotAliveUntilItUnlocks) {
  using Slot = qvl::runtime::Mutex<std::vector<int>>;
  asio::io_context io;
  auto slot = std::make_shared<Slot>(std::vector<int>{1, 2});
  std::weak_ptr<Slot> seen = slot;
  std::optional<qvl::runtime::Guard<std::vector<int>>> held;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { held.emplace(co_await Slot::lock_owned(slot)); }, asio::detached);
  io.run();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(slot->try_lock().has_value());
  slot.reset();
  ASSERT_FALSE(seen.expired());
  (*held)->push_back(3);
  EXPECT_EQ((*held)->size(), 3u);
  held.reset();
  EXPECT_TRUE(seen.expired());
}
