// Waiting for a socket to become readable against a deadline, with one timer
// for all the waits of a reader. A timer and a socket wait raced per wait
// make every datagram wait for the timer's cancellation to come back through
// the scheduler; here a datagram completes the socket wait and nothing else,
// and the timer, armed only when the deadline comes closer, cuts the socket
// wait short through a cancellation signal of its own.
//
// One reader at a time, and only from the coroutine's own executor (a
// strand): the timer's handler runs there too.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <system_error>

namespace qvl::runtime {

enum class WaitResult {
  Readable,   // data, an end or an error waits: read to find out which
  Deadline,   // the deadline passed first
  Cancelled,  // the awaiting task was cancelled
};

class ReadableWait {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReadableWait(const asio::any_io_executor& ex) : s_(std::make_shared<State>(ex)) {}
  ~ReadableWait() {
    try {
      s_->timer.cancel();  // its handler lets go of the state
    } catch (...) {
    }
  }
  ReadableWait(const ReadableWait&) = delete;
  ReadableWait& operator=(const ReadableWait&) = delete;

  template <class Socket>
  asio::awaitable<WaitResult> wait(Socket& socket, Clock::time_point deadline) {
    auto s = s_;
    if (Clock::now() >= deadline) co_return WaitResult::Deadline;
    s->deadline = deadline;
    if (!s->armed || s->timer.expiry() > deadline) arm(s, deadline);

    // The task's own cancellation still reaches the socket wait.
    auto cs = co_await asio::this_coro::cancellation_state;
    auto task_slot = cs.slot();
    if (task_slot.is_connected()) task_slot.assign([s](asio::cancellation_type t) { s->cut.emit(t); });
    s->waiting = true;
    auto [ec] = co_await socket.async_wait(
        Socket::wait_read,
        asio::bind_cancellation_slot(s->cut.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
    s->waiting = false;
    if (task_slot.is_connected()) task_slot.clear();
    if (ec != asio::error::operation_aborted) co_return WaitResult::Readable;
    if (cs.cancelled() != asio::cancellation_type::none) co_return WaitResult::Cancelled;
    co_return WaitResult::Deadline;
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    asio::cancellation_signal cut;
    Clock::time_point deadline{};  // of the current or last wait
    bool armed = false;
    bool waiting = false;
  };

  // A later deadline does not move the timer: when it fires early it follows
  // the deadline on.
  static void arm(const std::shared_ptr<State>& s, Clock::time_point at) {
    s->armed = true;
    s->timer.expires_at(at);  // a pending wait ends with operation_aborted
    s->timer.async_wait([s](std::error_code ec) {
      if (ec) return;
      s->armed = false;
      if (Clock::now() < s->deadline) {
        arm(s, s->deadline);
      } else if (s->waiting) {
        s->cut.emit(asio::cancellation_type::terminal);
      }
    });
  }

  std::shared_ptr<State> s_;
};

}  // namespace qvl::runtime
