#include "runtime/clock.hpp"

#include <asio/this_coro.hpp>

#include <algorithm>

namespace qvl::runtime {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

asio::awaitable<bool> sleep_until(const Clock& clock, Clock::time_point at) {
  Timer timer(co_await asio::this_coro::executor, clock);
  timer.expires_at(at);
  co_return !co_await timer.wait();
}

asio::awaitable<bool> sleep_for(const Clock& clock, Clock::duration d) { return sleep_until(clock, clock.now() + d); }

Clock::time_point ManualClock::now() const { return time_point(duration(now_.load(std::memory_order_acquire))); }

void ManualClock::advance(duration d) { advance_to(now() + d); }

void ManualClock::advance_to(time_point t) {
  std::vector<Entry> due;
  {
    std::lock_guard g(mu_);
    if (t > now()) now_.store(t.time_since_epoch().count(), std::memory_order_release);
    auto keep = std::partition(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.at > t; });
    due.assign(std::make_move_iterator(keep), std::make_move_iterator(entries_.end()));
    entries_.erase(keep, entries_.end());
  }
  changed_.notify_all();
  for (auto& e : due) {
    auto core = e.core.lock();
    if (!core || core->gen.load() != e.gen) continue;
    // On the timer's own executor, where its user touches it.
    asio::post(core->real.get_executor(), [core, gen = e.gen] {
      if (core->gen.load() != gen) return;
      core->fired_gen = gen;
      core->real.cancel();  // a pending wait ends now; a later one sees fired_gen
    });
  }
}

void ManualClock::watch(const std::shared_ptr<detail::TimerCore>& core, std::uint64_t gen, time_point at) const {
  {
    std::lock_guard g(mu_);
    if (entries_.size() >= 1024) live_locked();  // timers armed again and again leave old entries behind
    entries_.push_back({core, gen, at});
  }
  changed_.notify_all();
}

std::size_t ManualClock::live_locked() const {
  std::erase_if(entries_, [](const Entry& e) {
    auto core = e.core.lock();
    return !core || core->gen.load() != e.gen;
  });
  return entries_.size();
}

std::size_t ManualClock::pending() const {
  std::lock_guard g(mu_);
  return live_locked();
}

std::optional<Clock::time_point> ManualClock::next_expiry() const {
  std::lock_guard g(mu_);
  live_locked();
  if (entries_.empty()) return std::nullopt;
  return std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.at < b.at; })->at;
}

bool ManualClock::wait_pending(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock g(mu_);
  // A cancel or a new arm does not always notify: look again now and then.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (live_locked() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    changed_.wait_for(g, std::chrono::milliseconds(1));
  }
  return true;
}

bool ManualClock::wait_armed(time_point at, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock g(mu_);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    live_locked();
    const auto n = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.at == at; });
    if (static_cast<std::size_t>(n) >= count) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    changed_.wait_for(g, std::chrono::milliseconds(1));
  }
}

}  // namespace qvl::runtime
