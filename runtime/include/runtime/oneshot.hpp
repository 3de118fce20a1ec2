#pragma once
// A one-shot channel: one value, or "sender dropped".

#include "runtime/detail/wait_list.hpp"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qvl::runtime {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_gone = false;
  WaitList waiter;
};
}  // namespace detail

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Delivers the value; a second send is ignored. False when the receiver is
  // gone.
  bool send(T v) {
    auto s = std::move(s_);
    if (!s) return false;
    std::lock_guard g(s->mu);
    s->value = std::move(v);
    s->sender_gone = true;
    s->waiter.wake_all();
    return s.use_count() > 1;
  }

  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  void drop() {
    // Moved out before the lock: with the receiver gone the state ends here,
    // and it must outlive the unlock.
    auto s = std::move(s_);
    if (!s) return;
    std::lock_guard g(s->mu);
    s->sender_gone = true;
    s->waiter.wake_all();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;

  // The value, or nullopt when the sender was dropped without sending.
  asio::awaitable<std::optional<T>> wait() {
    auto s = s_;
    if (!s) co_return std::nullopt;
    co_await detail::async_wait_on(
        s->mu, s->waiter, [&s] { return s->sender_gone; }, s, asio::use_awaitable);
    std::lock_guard g(s->mu);
    co_return std::exchange(s->value, std::nullopt);
  }

  // The value if it has arrived.
  std::optional<T> try_take() {
    if (!s_) return std::nullopt;
    std::lock_guard g(s_->mu);
    return std::exchange(s_->value, std::nullopt);
  }

  bool is_ready() const {
    if (!s_) return true;
    std::lock_guard g(s_->mu);
    return s_->sender_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace qvl::runtime
