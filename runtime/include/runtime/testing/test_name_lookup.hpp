// A name lookup for tests, put in for the whole process while it lives
// (runtime::ScopedNameLookup). A name given to answer() gets its addresses
// at once; a name given to hang() blocks its thread until release(), as a
// lookup stuck in the system's resolver does; any other name is not found.
// Nothing reaches the system's resolver. The destructor lets the hung
// lookups go and waits for their threads, so none outlives the test.
#pragma once

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/name_lookup.hpp"

namespace qvl::runtime::testing {

class TestNameLookup {
 public:
  TestNameLookup() : installed_([this](const std::string& host) { return look_up(host); }) {}
  ~TestNameLookup() {
    release();
    std::unique_lock g(mu_);
    cv_.wait(g, [this] { return running_ == 0; });
  }
  TestNameLookup(const TestNameLookup&) = delete;
  TestNameLookup& operator=(const TestNameLookup&) = delete;

  void answer(const std::string& name, std::vector<asio::ip::address> addresses) {
    std::lock_guard g(mu_);
    known_[name] = std::move(addresses);
  }
  // The first `after` lookups of `name` answer as answer() said; the later
  // ones hang.
  void hang(const std::string& name, int after = 0) {
    std::lock_guard g(mu_);
    hang_after_[name] = after;
  }
  // Every hung lookup answers "not found" now, and later ones do not hang.
  void release() {
    {
      std::lock_guard g(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  // The names asked so far, in order.
  std::vector<std::string> asked() const {
    std::lock_guard g(mu_);
    return asked_;
  }
  // Lookups blocked in hang() right now.
  int hanging() const {
    std::lock_guard g(mu_);
    return hung_;
  }
  // Blocks (in real time, at most `limit`) until `n` lookups hang: their
  // threads have come as far as the lookup. False when they did not.
  bool wait_hanging(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, limit, [&] { return hung_ >= n; });
  }

 private:
  LookupResult look_up(const std::string& host) {
    std::unique_lock g(mu_);
    asked_.push_back(host);
    ++running_;
    LookupResult found{asio::error::host_not_found, {}};
    auto h = hang_after_.find(host);
    const bool hangs = h != hang_after_.end() && h->second-- <= 0;
    if (hangs && !released_) {
      ++hung_;
      cv_.notify_all();
      cv_.wait(g, [this] { return released_; });
      --hung_;
    } else if (auto k = known_.find(host); k != known_.end()) {
      found = LookupResult{{}, k->second};
    }
    --running_;
    cv_.notify_all();
    return found;
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::vector<asio::ip::address>> known_;
  std::map<std::string, int> hang_after_;
  std::vector<std::string> asked_;
  bool released_ = false;
  int running_ = 0;
  int hung_ = 0;
  ScopedNameLookup installed_;
};

}  // namespace qvl::runtime::testing
