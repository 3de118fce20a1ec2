#pragma once
// An asynchronous mutex for coroutines: FIFO hand-over, may be held across
// co_await, and safe against cancellation of a waiter (a waiter cancelled
// before the lock reaches it leaves the queue; one cancelled after the
// hand-over owns the lock and releases it as it unwinds).

#include "runtime/detail/wait_list.hpp"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qvl::runtime {

class AsyncMutex;

// Owns a locked AsyncMutex; unlocks on destruction.
class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(AsyncLock&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
  AsyncLock& operator=(AsyncLock&& o) noexcept {
    if (this != &o) {
      unlock();
      m_ = std::exchange(o.m_, nullptr);
    }
    return *this;
  }
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  ~AsyncLock() { unlock(); }

  bool owns_lock() const { return m_ != nullptr; }
  inline void unlock();

 private:
  friend class AsyncMutex;
  explicit AsyncLock(AsyncMutex* m) : m_(m) {}
  AsyncMutex* m_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Throws asio::system_error (operation_aborted) when
  // the waiting coroutine is cancelled before the lock reached it.
  asio::awaitable<AsyncLock> lock() {
    if (auto l = try_lock()) co_return std::move(*l);
    co_await detail::async_wait_on(
        mu_, waiters_,
        [this] {
          if (locked_) return false;
          locked_ = true;
          return true;
        },
        0, asio::use_awaitable);
    co_return AsyncLock(this);
  }

  std::optional<AsyncLock> try_lock() {
    std::lock_guard g(mu_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return AsyncLock(this);
  }

  bool is_locked() const {
    std::lock_guard g(mu_);
    return locked_;
  }

 private:
  friend class AsyncLock;
  void unlock() {
    std::lock_guard g(mu_);
    // Hand the lock straight to the oldest waiter: it stays locked, so no
    // newcomer can overtake the queue.
    if (!waiters_.wake_one()) locked_ = false;
  }

  mutable std::mutex mu_;
  bool locked_ = false;
  detail::WaitList waiters_;
};

inline void AsyncLock::unlock() {
  if (auto m = std::exchange(m_, nullptr)) m->unlock();
}

template <class T>
class Mutex;

// Access to the value of a locked Mutex<T>.
template <class T>
class Guard {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  void unlock() { lock_.unlock(); }

 private:
  friend class Mutex<T>;
  Guard(AsyncLock l, T* v, std::shared_ptr<Mutex<T>> owner = nullptr)
      : owner_(std::move(owner)), lock_(std::move(l)), value_(v) {}
  // Declared first, so the lock is released before the mutex can go.
  std::shared_ptr<Mutex<T>> owner_;
  AsyncLock lock_;
  T* value_;
};

// A value behind an AsyncMutex: the state slots of the application.
template <class T>
class Mutex {
 public:
  template <class... A>
  explicit Mutex(A&&... args) : value_(std::forward<A>(args)...) {}

  asio::awaitable<Guard<T>> lock() {
    auto l = co_await mu_.lock();
    co_return Guard<T>(std::move(l), &value_);
  }

  std::optional<Guard<T>> try_lock() {
    if (auto l = mu_.try_lock()) return Guard<T>(std::move(*l), &value_);
    return std::nullopt;
  }

  // A guard that also keeps the mutex alive: for a task that may hold the
  // lock past the life of whoever owns the slot.
  static asio::awaitable<Guard<T>> lock_owned(std::shared_ptr<Mutex<T>> self) {
    auto l = co_await self->mu_.lock();
    auto* value = &self->value_;
    co_return Guard<T>(std::move(l), value, std::move(self));
  }

 private:
  AsyncMutex mu_;
  T value_;
};

}  // namespace qvl::runtime
