#include "runtime/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qvl::runtime::spawn_blocking;
using qvl::runtime::start_blocking;

// Counts live copies, so a capture or a result destroyed twice shows as a
// negative count even without AddressSanitizer.
std::atomic<int> live{0};
struct Counted {
  std::string text = std::string(100, 'c');
  Counted() { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
};

struct Listing {
  Counted owner;
  std::vector<std::string> names;
};

TEST(Blocking, ResultAndExceptionComeBackOnTheCallersExecutor) {
  // Declared before the runtime, so they outlive a set_value still running.
  std::promise<std::pair<int, bool>> result;
  std::promise<std::string> failure;
  qvl::runtime::Runtime rt(2, 2);
  auto strand = asio::make_strand(rt.executor());
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        auto caller = std::this_thread::get_id();
        std::thread::id worker;
        int v = co_await qvl::runtime::spawn_blocking(rt.blocking(), [&] {
          worker = std::this_thread::get_id();
          return 41 + 1;
        });
        result.set_value({v, worker != caller && strand.running_in_this_thread()});
        try {
          co_await qvl::runtime::spawn_blocking(rt.blocking(), []() -> void { throw std::runtime_error("disk gone"); });
          failure.set_value("no exception");
        } catch (const std::exception& e) {
          failure.set_value(e.what());
        }
      },
      asio::detached);
  auto [v, ok] = result.get_future().get();
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(ok);
  EXPECT_EQ(failure.get_future().get(), "disk gone");
}

// A job whose captures own memory must be destroyed exactly once.
TEST(Blocking, JobOwningMemoryIsDestroyedOnce) {
  std::vector<std::promise<std::size_t>> dones(50);
  qvl::runtime::Runtime rt(2, 2);
  for (int i = 0; i < 50; ++i) {
    auto& done = dones[static_cast<std::size_t>(i)];
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          std::vector<unsigned char> bytes(100000, 1);
          std::string text(64, 'x');
          auto job = [bytes = std::move(bytes), text = std::move(text)] { return bytes.size() + text.size(); };
          done.set_value(co_await qvl::runtime::spawn_blocking(rt.blocking(), std::move(job)));
        },
        asio::detached);
    ASSERT_EQ(done.get_future().get(), 100064u);
  }
}

// Named jobs whose captures and results own memory, the shapes the callers
// use: a value, a memory-owning result, void, an exception, started ahead.
TEST(Blocking, NamedJobsOwningMemoryAreDestroyedOnce) {
  // The promises outlive the runtime: a coroutine may still be inside
  // set_value when the test thread wakes from get().
  std::vector<std::promise<std::string>> dones(20);
  {
    qvl::runtime::Runtime rt(2, 2);
    for (int i = 0; i < 20; ++i) {
      auto& done = dones[static_cast<std::size_t>(i)];
      asio::co_spawn(
          rt.executor(),
          [&]() -> asio::awaitable<void> {
            std::string out;
            Counted held;
            std::string path = "folder/" + std::to_string(i);
            auto list = [held, path] { return Listing{held, {path, path + ".tmp"}}; };
            Listing got = co_await spawn_blocking(rt.blocking(), std::move(list));
            out += got.names[1] + ";";

            std::vector<unsigned char> bytes(4096, 7);
            auto store = [bytes, held] {
              if (bytes.size() != 4096) throw std::logic_error("bytes lost");
            };
            co_await spawn_blocking(rt.blocking(), std::move(store));

            auto fail = [held, path]() -> int { throw std::runtime_error("no " + path); };
            try {
              co_await spawn_blocking(rt.blocking(), std::move(fail));
            } catch (const std::exception& e) {
              out += e.what();
              out += ";";
            }

            auto ahead = [held, path] { return path + " read"; };
            auto job = start_blocking(rt.blocking(), std::move(ahead));
            out += co_await job.result();
            done.set_value(out);
          },
          asio::detached);
      const std::string n = std::to_string(i);
      ASSERT_EQ(done.get_future().get(), "folder/" + n + ".tmp;no folder/" + n + ";folder/" + n + " read");
    }
  }
  EXPECT_EQ(live.load(), 0);
}

// A started job runs without being awaited; its result waits for the
// awaiter, on the awaiter's executor, whether it came before or after.
TEST(Blocking, StartedJobRunsAheadAndIsAwaitedLater) {
  qvl::runtime::Runtime rt(2, 2);
  auto strand = asio::make_strand(rt.executor());
  std::promise<void> ran;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::vector<int>> results;
  std::promise<bool> on_strand;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        auto early = [&ran] {
          ran.set_value();
          return 1;
        };
        auto first = start_blocking(rt.blocking(), std::move(early));
        auto late = [released] {
          released.wait();
          return 2;
        };
        auto second = start_blocking(rt.blocking(), std::move(late));
        ran.get_future().wait();  // the first one has finished before anyone awaits it
        std::vector<int> got;
        got.push_back(co_await first.result());
        release.set_value();
        got.push_back(co_await second.result());
        on_strand.set_value(strand.running_in_this_thread());
        results.set_value(got);
      },
      asio::detached);
  EXPECT_EQ(results.get_future().get(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_strand.get_future().get());
}

// Cancelling the awaiter does not let it leave while the job may still use
// its memory: it resumes with the job's result once the job is done.
TEST(Blocking, CancellationWaitsForTheJob) {
  qvl::runtime::Runtime rt(1, 2);  // one worker: what the cancellation posts runs before the release
  asio::cancellation_signal cancel;
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> job_done{false};
  std::promise<std::string> outcome;
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        std::string buffer(64, '.');
        char* into = buffer.data();
        auto fill = [&started, released, into, &job_done] {
          started.set_value();
          released.wait();
          into[0] = 'x';
          job_done = true;
          return 5;
        };
        try {
          const int n = co_await spawn_blocking(rt.blocking(), std::move(fill));
          outcome.set_value(std::to_string(n) + buffer.substr(0, 1) + (job_done ? " after" : " before"));
        } catch (const std::exception& e) {
          outcome.set_value(std::string("thrown: ") + e.what());
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  started.get_future().wait();
  asio::post(rt.executor(), [&] {
    cancel.emit(asio::cancellation_type::all);
    asio::post(rt.executor(), [&] { release.set_value(); });
  });
  EXPECT_EQ(outcome.get_future().get(), "5x after");
}

}  // namespace
