#pragma once
// Waiter lists for the async primitives: each waiter is a type-erased
// completion handler that is posted to its own executor when woken, and
// that can be cancelled through the handler's cancellation slot.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace qvl::runtime::detail {

// A move-only void(std::error_code) handler. complete() posts it to the
// handler's associated executor, so a waker never runs foreign code while it
// holds its own lock.
class Completion {
 public:
  Completion() = default;
  template <class Handler>
  explicit Completion(Handler&& h) : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(h))) {}

  explicit operator bool() const { return static_cast<bool>(impl_); }

  void complete(std::error_code ec) {
    if (auto impl = std::move(impl_)) impl->post(ec);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(std::error_code ec) = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H&& h) : handler(std::move(h)) {}
    void post(std::error_code ec) override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
    H handler;
  };
  std::unique_ptr<Base> impl_;
};

// Completes `handler` with success now. Out of line on purpose: an
// initiation runs inside the awaiting coroutine's suspension, where clang may
// keep the initiation's locals in that coroutine's frame; once the handler is
// posted another worker can resume the coroutine and free the frame, so
// nothing of the caller may be touched after this call.
template <class Handler>
[[gnu::noinline]] void complete_at_once(Handler&& handler) {
  Completion(std::forward<Handler>(handler)).complete({});
}

struct WaitNode {
  Completion completion;
  bool queued = true;
};

// Not thread-safe by itself: every call is made under the owner's mutex.
class WaitList {
 public:
  void push(std::shared_ptr<WaitNode> n) { nodes_.push_back(std::move(n)); }

  // Wakes the oldest waiter. Returns false when nobody waits.
  bool wake_one(std::error_code ec = {}) {
    while (!nodes_.empty()) {
      auto n = std::move(nodes_.front());
      nodes_.pop_front();
      if (!n->queued) continue;
      n->queued = false;
      n->completion.complete(ec);
      return true;
    }
    return false;
  }

  void wake_all(std::error_code ec = {}) {
    while (wake_one(ec)) {
    }
  }

  // Removes a waiter that was cancelled before it was woken.
  bool cancel(const std::shared_ptr<WaitNode>& n) {
    if (!n->queued) return false;
    n->queued = false;
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      if (*it == n) {
        nodes_.erase(it);
        break;
      }
    }
    n->completion.complete(asio::error::operation_aborted);
    return true;
  }

  bool empty() const { return nodes_.empty(); }

 private:
  std::deque<std::shared_ptr<WaitNode>> nodes_;
};

// Starts an asynchronous wait: under `mutex`, `ready()` is checked first (it
// may also take what it waits for, such as a lock); when it holds, the
// operation completes at once with success. Otherwise the waiter is queued in
// `list` until the owner wakes it. `keep_alive` is held by the cancellation
// handler so the owner outlives a late cancellation.
template <class Token, class Ready, class KeepAlive>
auto async_wait_on(std::mutex& mutex, WaitList& list, Ready ready, KeepAlive keep_alive, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [&mutex, &list, ready = std::move(ready), keep_alive = std::move(keep_alive)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        {
          // Queued, the waiter can be woken as soon as the lock goes: return
          // right from here, touching nothing after the unlock.
          std::lock_guard lock(mutex);
          if (!ready()) {
            auto node = std::make_shared<WaitNode>();
            node->completion = Completion(std::move(handler));
            list.push(node);
            if (slot.is_connected()) {
              slot.assign([&mutex, &list, weak = std::weak_ptr<WaitNode>(node), keep_alive](asio::cancellation_type) {
                (void)keep_alive;  // held, not used
                if (auto n = weak.lock()) {
                  std::lock_guard g(mutex);
                  list.cancel(n);
                }
              });
            }
            return;
          }
        }
        complete_at_once(std::move(handler));
      },
      token);
}

}  // namespace qvl::runtime::detail
