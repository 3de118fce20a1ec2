#pragma once
// Abortable background tasks. A task runs on a strand of its own; abort()
// first raises an atomic flag and then posts the cancellation to that strand.
// Tasks check the flag (AbortToken::aborted) before every send and every
// event, so nothing leaves a task once it has been aborted, even if it is
// between two awaits when the abort comes. Every task body is wrapped in a
// catch-all: an escaping exception is logged and never ends the process.

#include "runtime/text.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace qvl::runtime {

class AbortToken {
 public:
  AbortToken() = default;
  explicit AbortToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  bool aborted() const { return flag_ && flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const std::atomic<bool>> flag_;
};

namespace detail {
struct TaskState {
  explicit TaskState(asio::any_io_executor ex, std::string n) : strand(asio::make_strand(std::move(ex))), name(std::move(n)) {}
  asio::strand<asio::any_io_executor> strand;
  std::string name;
  std::atomic<bool> abort_flag{false};
  std::atomic<bool> done{false};
  asio::cancellation_signal signal;  // touched only on the strand
};

void log_task_failure(const std::string& name, std::exception_ptr ep);
}  // namespace detail

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : s_(std::move(s)) {}

  // Safe from any thread, any number of times.
  void abort() {
    if (!s_) return;
    if (s_->abort_flag.exchange(true, std::memory_order_acq_rel)) return;
    asio::post(s_->strand, [s = s_] { s->signal.emit(asio::cancellation_type::all); });
  }
  bool aborted() const { return s_ && s_->abort_flag.load(std::memory_order_acquire); }
  bool finished() const { return !s_ || s_->done.load(std::memory_order_acquire); }
  explicit operator bool() const { return static_cast<bool>(s_); }
  AbortToken token() const {
    if (!s_) return {};
    return AbortToken(std::shared_ptr<const std::atomic<bool>>(s_, &s_->abort_flag));
  }

 private:
  std::shared_ptr<detail::TaskState> s_;
};

// Starts `body(AbortToken)` (returning asio::awaitable<void>) on a new strand
// of `ex`.
template <class F>
TaskHandle spawn_task(asio::any_io_executor ex, F body, std::string name) {
  auto st = std::make_shared<detail::TaskState>(std::move(ex), std::move(name));
  TaskHandle handle(st);
  AbortToken token = handle.token();
  asio::co_spawn(
      st->strand,
      [body = std::move(body), token, st]() mutable -> asio::awaitable<void> {
        try {
          co_await body(token);
        } catch (...) {
          if (!token.aborted()) detail::log_task_failure(st->name, std::current_exception());
        }
      },
      asio::bind_cancellation_slot(st->signal.slot(),
                                   [st](std::exception_ptr) { st->done.store(true, std::memory_order_release); }));
  return handle;
}

// Fire and forget, with the same catch-all.
void spawn_detached(asio::any_io_executor ex, asio::awaitable<void> body, std::string name);

}  // namespace qvl::runtime
