// Time limits, written one way. A `Watchdog` follows a deadline that the
// code moves as it goes and acts once when the deadline passes; everything
// with a limit is built on it:
//  - `SocketWait` waits for a socket to become readable or writable before a
//    deadline. The wait consumes nothing, so a datagram or a byte that
//    arrives as the deadline passes is still there for the next read: racing
//    a read against a timer could throw a finished read away.
//  - `wait_readable` / `wait_writable`: one such wait.
//  - `write_with_progress_limit`: a whole write that ends when the peer
//    takes no byte for a while (every long-lived writer uses it).
//  - `with_deadline` runs an operation as a task of its own and gives up on
//    it at the deadline, but keeps a result that was already there. It cuts
//    only what honours cancellation (see there).
// All of them keep time by an injected Clock.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/socket_io.hpp"
#include "runtime/task.hpp"

namespace qvl::runtime {

// One timer behind a movable deadline. A later deadline does not move the
// timer: when it fires early it follows the deadline on; an earlier one arms
// it again. `on_expiry` runs once per passing, on the executor, which must
// be the one (strand) the owner uses. stop() lets go; so does destruction.
class Watchdog {
 public:
  Watchdog(const asio::any_io_executor& ex, const Clock& clock, std::function<void()> on_expiry)
      : s_(std::make_shared<State>(ex, clock, std::move(on_expiry))) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  const Clock& clock() const { return s_->timer.clock(); }
  Clock::time_point deadline() const { return s_->deadline; }

  void expires_at(Clock::time_point at) {
    s_->stopped = false;
    s_->deadline = at;
    if (!s_->armed || s_->timer.expiry() > at) arm(s_, at);
  }
  // The next step has until now + `limit`.
  void expires_after(Clock::duration limit) { expires_at(clock().now() + limit); }

  void stop() noexcept {
    s_->stopped = true;
    s_->armed = false;
    s_->timer.cancel();  // its handler lets go of the state
  }

 private:
  struct State {
    State(const asio::any_io_executor& ex, const Clock& clock, std::function<void()> f)
        : timer(ex, clock), on_expiry(std::move(f)) {}
    Timer timer;
    std::function<void()> on_expiry;
    Clock::time_point deadline = Clock::time_point::max();
    bool armed = false;
    bool stopped = false;
  };

  static void arm(const std::shared_ptr<State>& s, Clock::time_point at) {
    s->armed = true;
    s->timer.expires_at(at);  // a pending wait ends with operation_aborted
    s->timer.async_wait([s](std::error_code ec) {
      if (ec || s->stopped) return;
      s->armed = false;
      if (s->timer.clock().now() < s->deadline) return arm(s, s->deadline);
      s->on_expiry();
    });
  }

  std::shared_ptr<State> s_;
};

enum class WaitResult {
  Ready,      // data, room, an end or an error waits: read or write to find out which
  Deadline,   // the deadline passed first
  Cancelled,  // the awaiting task was cancelled
};

// Socket waits against a deadline with one timer for all the waits of a
// loop: a datagram completes the socket wait and nothing else, and the
// timer, armed only when the deadline comes closer, cuts the wait short.
// One waiter at a time, only from the coroutine's own executor (a strand).
class SocketWait {
 public:
  explicit SocketWait(const asio::any_io_executor& ex, const Clock& clock = steady_clock())
      : cut_(std::make_shared<Cut>()), dog_(ex, clock, [c = cut_] {
          if (c->waiting) c->signal.emit(asio::cancellation_type::terminal);
        }) {}

  const Clock& clock() const { return dog_.clock(); }

  template <class Socket>
  asio::awaitable<WaitResult> wait(Socket& socket, typename Socket::wait_type type, Clock::time_point deadline) {
    auto c = cut_;
    if (clock().now() >= deadline) co_return WaitResult::Deadline;
    dog_.expires_at(deadline);

    // The task's own cancellation still reaches the socket wait.
    auto cs = co_await asio::this_coro::cancellation_state;
    auto task_slot = cs.slot();
    if (task_slot.is_connected()) task_slot.assign([c](asio::cancellation_type t) { c->signal.emit(t); });
    c->waiting = true;
    auto [ec] = co_await socket.async_wait(
        type, asio::bind_cancellation_slot(c->signal.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
    c->waiting = false;
    if (task_slot.is_connected()) task_slot.clear();
    if (ec != asio::error::operation_aborted) co_return WaitResult::Ready;
    if (cs.cancelled() != asio::cancellation_type::none) co_return WaitResult::Cancelled;
    co_return WaitResult::Deadline;
  }
  template <class Socket>
  asio::awaitable<WaitResult> readable(Socket& socket, Clock::time_point deadline) {
    return wait(socket, Socket::wait_read, deadline);
  }
  template <class Socket>
  asio::awaitable<WaitResult> writable(Socket& socket, Clock::time_point deadline) {
    return wait(socket, Socket::wait_write, deadline);
  }

 private:
  struct Cut {
    asio::cancellation_signal signal;
    bool waiting = false;
  };
  std::shared_ptr<Cut> cut_;
  Watchdog dog_;
};

// One wait on a strand of its own, so that the caller may sit on any
// executor. True when the socket became ready before `deadline`, false when
// the time ran out; a cancelled caller gets operation_aborted thrown, as from
// any other wait. Nothing is read or written.
template <class Socket>
asio::awaitable<bool> wait_ready(Socket& socket, typename Socket::wait_type type, Clock::time_point deadline,
                                 const Clock& clock) {
  // Named first: see runtime/await_rule.hpp.
  auto one = [&socket, type, deadline, &clock]() -> asio::awaitable<bool> {
    SocketWait w(co_await asio::this_coro::executor, clock);
    const auto result = co_await w.wait(socket, type, deadline);
    if (result == WaitResult::Cancelled) throw std::system_error(asio::error::operation_aborted);
    co_return result == WaitResult::Ready;
  };
  co_return co_await asio::co_spawn(asio::make_strand(socket.get_executor()), std::move(one), asio::use_awaitable);
}

// True when `socket` has data (or an end or error to report) before
// `deadline`; false when the time ran out.
template <class Socket>
asio::awaitable<bool> wait_readable(Socket& socket, Clock::time_point deadline, const Clock& clock = steady_clock()) {
  return wait_ready(socket, Socket::wait_read, deadline, clock);
}
// True when `socket` has room (or an error to report) before `deadline`.
template <class Socket>
asio::awaitable<bool> wait_writable(Socket& socket, Clock::time_point deadline, const Clock& clock = steady_clock()) {
  return wait_ready(socket, Socket::wait_write, deadline, clock);
}

template <class Socket>
asio::awaitable<bool> wait_readable(Socket& socket, Clock::duration timeout, const Clock& clock = steady_clock()) {
  return wait_readable(socket, clock.now() + timeout, clock);
}
template <class Socket>
asio::awaitable<bool> wait_writable(Socket& socket, Clock::duration timeout, const Clock& clock = steady_clock()) {
  return wait_writable(socket, clock.now() + timeout, clock);
}

// Writes all of `data` to `socket`, which must be in non-blocking mode:
// what it takes at once, then a wait for room, and on. Waits on the awaiting
// coroutine's executor, which must be the strand every user of the socket
// is on (a reader may be waiting on it meanwhile). Ends with
// asio::error::timed_out when the socket takes no byte for `limit`: a peer
// that accepts and stops reading keeps the connection alive with TCP's
// zero-window probes, and the write would never end. The limit starts over
// with every byte taken. Other errors come back as the system gave them.
template <class Socket>
asio::awaitable<std::error_code> write_with_progress_limit(Socket& socket, std::span<const std::uint8_t> data,
                                                           Clock::duration limit, const Clock& clock = steady_clock()) {
  auto deadline = clock.now() + limit;
  std::optional<SocketWait> room;  // made only when a write has to wait
  while (!data.empty()) {
    std::error_code ec;
    const std::size_t n = socket.write_some(asio::buffer(data.data(), data.size()), ec);
    if (would_block(ec)) {
      if (!room) room.emplace(co_await asio::this_coro::executor, clock);
      const auto ready = co_await room->writable(socket, deadline);
      if (ready == WaitResult::Deadline) co_return asio::error::timed_out;
      if (ready == WaitResult::Cancelled) co_return asio::error::operation_aborted;
      continue;
    }
    if (ec) co_return ec;
    if (n == 0) co_return nothing_written();
    data = data.subspan(n);
    deadline = clock.now() + limit;
  }
  co_return std::error_code{};
}

// Runs `make()` (returning asio::awaitable<T>) as a task of its own on `ex`
// and waits for it until `deadline`. At the deadline the task is aborted (its
// pending waits are cancelled and what it opened is closed as it unwinds)
// and nullopt comes back; a result that is already there when the deadline
// passes is kept. When the awaiting coroutine is cancelled the task is
// aborted too.
// It cuts what honours cancellation: socket connects, reads, writes and
// waits, timers, AsyncMutex locks, BoundedQueue and OneShot waits, and
// lookup_host (runtime/name_lookup.hpp). It cannot cut Asio's resolver,
// whose lookup ignores cancellation and ends only when getaddrinfo
// returns, nor any call that blocks its thread: never put either under it.
template <class T, class Make>
asio::awaitable<std::optional<T>> with_deadline(asio::any_io_executor ex, Clock::time_point deadline, Make make,
                                                std::string name, const Clock& clock = steady_clock()) {
  auto [tx, rx] = make_oneshot<T>();
  auto task = spawn_task(
      ex,
      [make = std::move(make), tx = std::move(tx), &clock, deadline](AbortToken) mutable -> asio::awaitable<void> {
        // The watchdog lives on the task's strand and cuts the operation off
        // from there; the sender then goes unused and the waiter sees nullopt.
        auto strand = co_await asio::this_coro::executor;
        auto cancel = co_await asio::this_coro::cancellation_state;
        auto cut = std::make_shared<asio::cancellation_signal>();
        auto cut_off = std::make_shared<bool>(false);
        Watchdog dog(strand, clock, [cut, cut_off] {
          *cut_off = true;
          cut->emit(asio::cancellation_type::all);
        });
        dog.expires_at(deadline);
        auto slot = cancel.slot();
        if (slot.is_connected()) slot.assign([cut](asio::cancellation_type t) { cut->emit(t); });
        std::optional<T> value;
        try {
          value.emplace(co_await asio::co_spawn(strand, make(),
                                                asio::bind_cancellation_slot(cut->slot(), asio::use_awaitable)));
        } catch (...) {
          if (slot.is_connected()) slot.clear();
          if (!*cut_off) throw;
          co_return;
        }
        if (slot.is_connected()) slot.clear();
        // Finished only because it was cut off: late, dropped here.
        if (!*cut_off) tx.send(std::move(*value));
      },
      std::move(name));
  struct AbortOnExit {
    TaskHandle& t;
    ~AbortOnExit() { t.abort(); }
  } guard{task};
  co_return co_await rx.wait();
}

template <class T, class Make>
asio::awaitable<std::optional<T>> with_deadline(asio::any_io_executor ex, Clock::duration limit, Make make,
                                                std::string name, const Clock& clock = steady_clock()) {
  return with_deadline<T>(std::move(ex), clock.now() + limit, std::move(make), std::move(name), clock);
}

}  // namespace qvl::runtime
