// The clock the links keep time by, and a timer that honours it. Code takes a
// `const Clock&` (the steady clock unless a test hands in another) and arms
// `Timer`s on it instead of `asio::steady_timer`, so a test can put a
// `ManualClock` in and move time by hand: every deadline then falls exactly
// where the code set it, without sleeping.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qvl::runtime {

namespace detail {
struct TimerCore;
}

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual time_point now() const = 0;

 private:
  friend class Timer;
  // True when the clock's own time drives its timers (the steady clock's
  // timers are plain steady timers).
  virtual bool manual() const { return false; }
  virtual void watch(const std::shared_ptr<detail::TimerCore>&, std::uint64_t, time_point) const {}
};

// The system's steady clock; the one every link uses outside tests.
const Clock& steady_clock();

namespace detail {
struct TimerCore {
  explicit TimerCore(const asio::any_io_executor& ex) : real(ex) {}
  asio::steady_timer real;
  // Raised by every arm and cancel; a wake for an older arm is ignored.
  std::atomic<std::uint64_t> gen{0};
  // The arm that is due on a manual clock; on the timer's executor only.
  std::uint64_t fired_gen = 0;
  Clock::time_point expiry{};
};
}  // namespace detail

// A timer on a Clock with the steady timer's rules: one executor (a strand)
// uses it; arming again or cancelling ends a pending wait with
// operation_aborted.
class Timer {
 public:
  using duration = Clock::duration;
  using time_point = Clock::time_point;

  explicit Timer(const asio::any_io_executor& ex, const Clock& clock = steady_clock())
      : clock_(&clock), core_(std::make_shared<detail::TimerCore>(ex)) {}
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  const Clock& clock() const { return *clock_; }
  time_point expiry() const { return core_->expiry; }

  void expires_at(time_point at) {
    const auto gen = ++core_->gen;
    core_->expiry = at;
    if (!clock_->manual()) {
      core_->real.expires_at(at);
    } else if (at <= clock_->now()) {
      core_->real.expires_at(time_point::max());
      core_->fired_gen = gen;  // due: a wait completes at once
    } else {
      core_->real.expires_at(time_point::max());  // until the clock reaches `at`
      clock_->watch(core_, gen, at);
    }
  }
  void expires_after(duration d) { expires_at(clock_->now() + d); }

  void cancel() noexcept {
    ++core_->gen;
    try {
      core_->real.cancel();
    } catch (...) {
    }
  }

  // handler(std::error_code): no error at the expiry, operation_aborted when
  // cancelled or armed again first.
  template <class Handler>
  void async_wait(Handler&& handler) {
    if (!clock_->manual()) {
      core_->real.async_wait(std::forward<Handler>(handler));
      return;
    }
    const auto gen = core_->gen.load();
    if (core_->fired_gen == gen) {
      // Already due. Completed by a post: an expired asio timer completes
      // through the OS timer queue, which on Windows is a thread of its own,
      // so one poll() of the io_context could miss it.
      auto ex = asio::get_associated_executor(handler, core_->real.get_executor());
      asio::post(core_->real.get_executor(),
                 asio::bind_executor(ex, [core = core_, gen, h = std::forward<Handler>(handler)]() mutable {
                   h(core->gen.load() == gen ? std::error_code{} : std::error_code(asio::error::operation_aborted));
                 }));
      return;
    }
    core_->real.async_wait([core = core_, gen, h = std::forward<Handler>(handler)](std::error_code ec) mutable {
      if (ec == asio::error::operation_aborted && core->fired_gen == gen) ec = {};
      h(ec);
    });
  }

  // The same as an awaitable that never throws; a cancelled coroutine gets
  // operation_aborted.
  asio::awaitable<std::error_code> wait() {
    // Nothing of this timer or its clock is touched after the wait: a
    // cancelled owner may be gone by then.
    auto core = core_;
    const bool manual = clock_->manual();
    const auto gen = core->gen.load();
    if (manual && core->fired_gen == gen) {
      co_await asio::post(core->real.get_executor(), asio::use_awaitable);  // see async_wait
      co_return core->gen.load() == gen ? std::error_code{} : std::error_code(asio::error::operation_aborted);
    }
    auto [ec] = co_await core->real.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (manual && ec == asio::error::operation_aborted && core->fired_gen == gen) ec = {};
    co_return ec;
  }

 private:
  const Clock* clock_;
  std::shared_ptr<detail::TimerCore> core_;
};

// Waits on `clock` until `at`; false when the coroutine was cancelled first.
asio::awaitable<bool> sleep_until(const Clock& clock, Clock::time_point at);
asio::awaitable<bool> sleep_for(const Clock& clock, Clock::duration d);

// A clock for tests: time stands still until advance() moves it, and the
// timers whose expiry it passes complete then, on their own executors.
class ManualClock final : public Clock {
 public:
  // Far from zero, so that "now minus a limit" never goes below the epoch.
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1))
      : now_(start.time_since_epoch().count()) {}

  time_point now() const override;
  void advance(duration d);
  void advance_to(time_point t);

  // Timers armed on this clock and not yet due.
  std::size_t pending() const;
  std::optional<time_point> next_expiry() const;
  // Blocks (in real time, at most `limit`) until at least `n` timers are
  // armed and not yet due: the code under test has come to rest on the
  // clock. False when it did not.
  bool wait_pending(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The same for `count` timers armed to expire exactly at `at`.
  bool wait_armed(time_point at, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Entry {
    std::weak_ptr<detail::TimerCore> core;
    std::uint64_t gen;
    time_point at;
  };
  bool manual() const override { return true; }
  void watch(const std::shared_ptr<detail::TimerCore>& core, std::uint64_t gen, time_point at) const override;
  std::size_t live_locked() const;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::vector<Entry> entries_;
  std::atomic<time_point::rep> now_;
};

}  // namespace qvl::runtime
