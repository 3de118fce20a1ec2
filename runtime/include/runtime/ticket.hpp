#pragma once
// Call order for commands that replace one another's work. A ticket is taken
// where the calls arrive in the page's order (the dispatcher, on the main
// thread); the commands then run as tasks in any order. Before a command
// changes what it guards it calls act() under the lock of that state and
// keeps the lock while it commits: a command overtaken by a newer one that
// already acted stands down instead of undoing the newer one's work.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qvl::runtime {

using Ticket = std::uint64_t;

class TicketOrder {
 public:
  // Any thread; tickets rise in the order of the calls.
  Ticket take() { return next_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // False when a newer ticket has acted; else records `t` as acted.
  bool act(Ticket t) {
    std::lock_guard g(mu_);
    if (t < newest_) return false;
    newest_ = t;
    return true;
  }

  bool overtaken(Ticket t) const {
    std::lock_guard g(mu_);
    return t < newest_;
  }

 private:
  std::atomic<Ticket> next_{0};
  mutable std::mutex mu_;
  Ticket newest_ = 0;
};

}  // namespace qvl::runtime
