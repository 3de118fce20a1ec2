#pragma once
// A bounded multi-producer, single-consumer queue for coroutines. A full
// queue makes senders wait. Closing keeps what is buffered: the receiver
// takes every buffered item first and only then sees "closed". Dropping the
// last sender closes it; dropping the receiver closes it for the senders.

#include "runtime/detail/wait_list.hpp"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qvl::runtime {

namespace detail {
template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool closed = false;
  WaitList receiver;  // at most one waiter: there is one receiver
  WaitList senders_waiting;

  void close_locked() {
    closed = true;
    receiver.wake_all();
    senders_waiting.wake_all();
  }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits while the queue is full. False when the queue is closed (the item
  // is dropped).
  asio::awaitable<bool> send(T item) {
    auto s = s_;
    if (!s) co_return false;
    for (;;) {
      {
        std::lock_guard g(s->mu);
        if (s->closed) co_return false;
        if (s->items.size() < s->capacity) {
          s->items.push_back(std::move(item));
          s->receiver.wake_one();
          co_return true;
        }
      }
      co_await detail::async_wait_on(
          s->mu, s->senders_waiting, [&s] { return s->closed || s->items.size() < s->capacity; }, s,
          asio::use_awaitable);
    }
  }

  // Never waits: false when full or closed (the item is left in place).
  bool try_send(T& item) {
    if (!s_) return false;
    std::lock_guard g(s_->mu);
    if (s_->closed || s_->items.size() >= s_->capacity) return false;
    s_->items.push_back(std::move(item));
    s_->receiver.wake_one();
    return true;
  }

  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard g(s_->mu);
    return s_->closed;
  }

  void close() {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    s_->close_locked();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t);
  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) { add(); }
  void add() {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    ++s_->senders;
  }
  void release() {
    // Move the state out first: the guard must unlock before the last
    // reference (and the mutex with it) can go.
    auto s = std::move(s_);
    if (!s) return;
    std::lock_guard g(s->mu);
    if (--s->senders == 0) s->close_locked();
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item; nullopt only when the queue is closed and drained.
  asio::awaitable<std::optional<T>> recv() {
    auto s = s_;
    if (!s) co_return std::nullopt;
    for (;;) {
      {
        std::lock_guard g(s->mu);
        if (!s->items.empty()) {
          T item = std::move(s->items.front());
          s->items.pop_front();
          s->senders_waiting.wake_one();
          co_return std::optional<T>(std::move(item));
        }
        if (s->closed) co_return std::nullopt;
      }
      co_await detail::async_wait_on(
          s->mu, s->receiver, [&s] { return s->closed || !s->items.empty(); }, s, asio::use_awaitable);
    }
  }

  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard g(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    s_->senders_waiting.wake_one();
    return item;
  }

  // Drops every buffered item; the queue stays open.
  std::size_t clear() {
    if (!s_) return 0;
    std::lock_guard g(s_->mu);
    auto n = s_->items.size();
    s_->items.clear();
    s_->senders_waiting.wake_all();
    return n;
  }

  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard g(s_->mu);
    return s_->items.size();
  }

  void close() {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    s_->close_locked();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t);
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_queue(std::size_t capacity) {
  auto s = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qvl::runtime
