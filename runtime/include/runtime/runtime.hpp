#pragma once
// The process's one async runtime: an io_context served by a pool of worker
// threads, and a separate pool for blocking work (file I/O, WLAN calls,
// native waits).

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/detail/wait_list.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qvl::runtime {

class Runtime {
 public:
  // workers = 0: one worker per hardware thread (at least two).
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }
  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;

  // Stops the workers and joins them (also done by the destructor).
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

namespace detail {
// What a blocking job left: its value or its exception, and the waiter to
// wake when it is there.
template <class R>
struct BlockingState {
  std::mutex mu;
  bool done = false;
  std::exception_ptr error;
  std::optional<R> value;
  Completion waiter;
};
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(asio::thread_pool& pool, F f);

// A job on the blocking pool. result() resumes the awaiting coroutine on its
// own executor with the job's value, or rethrows its exception. The wait is
// not cancellable: a job may use memory of its waiter, so the waiter never
// leaves while the job runs.
template <class R>
class BlockingJob {
 public:
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  // Starts f() now.
  template <class F>
  BlockingJob(asio::thread_pool& pool, F f) {
    start(pool, std::move(f));
  }

  // Awaited once.
  asio::awaitable<R> result() {
    auto nothing = [] {};
    return wait(s_, std::move(nothing));
  }

 private:
  template <class F>
  friend asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(asio::thread_pool& pool, F f);
  BlockingJob() = default;

  template <class F>
  void start(asio::thread_pool& pool, F f) {
    asio::post(pool, [s = s_, f = std::move(f)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          value.emplace();
        } else {
          value.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard g(s->mu);
      s->done = true;
      s->error = error;
      s->value = std::move(value);
      s->waiter.complete({});
    });
  }

  // Waits for the job; `before` runs inside the initiation, so a coroutine
  // whose wait never begins (cancelled at the co_await) never runs it.
  template <class Before>
  static asio::awaitable<R> wait(std::shared_ptr<detail::BlockingState<Value>> s, Before before) {
    auto init = [s, &before](auto handler) {
      before();
      {
        std::lock_guard g(s->mu);
        if (!s->done) {
          s->waiter = detail::Completion(std::move(handler));
          return;  // the job may wake it once unlocked: touch nothing more
        }
      }
      detail::complete_at_once(std::move(handler));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(init, asio::use_awaitable);
    if (s->error) std::rethrow_exception(s->error);
    if constexpr (std::is_void_v<R>) {
      co_return;
    } else {
      co_return std::move(*s->value);
    }
  }

  std::shared_ptr<detail::BlockingState<Value>> s_ = std::make_shared<detail::BlockingState<Value>>();
};

// Starts f() on the blocking pool now, for work that runs ahead of its
// waiter (a read-ahead); await result() later. The job must own what it
// uses: a waiter cancelled before it awaits does not wait for it.
template <class F>
BlockingJob<std::invoke_result_t<F&>> start_blocking(asio::thread_pool& pool, F f) {
  return BlockingJob<std::invoke_result_t<F&>>(pool, std::move(f));
}

// Runs f() on the blocking pool: the one way onto it for a job that is
// awaited at once. The awaiting coroutine resumes on its own executor with
// f's result, or with f's exception rethrown; it never leaves while f runs,
// so f may use the caller's memory. Name the job before awaiting (see
// runtime/await_rule.hpp).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(asio::thread_pool& pool, F f) {
  using Job = BlockingJob<std::invoke_result_t<F&>>;
  Job job;
  // Posted from inside the wait's initiation: a coroutine cancelled before
  // it waits never starts the job.
  auto start = [&pool, &job, &f] { job.start(pool, std::move(f)); };
  co_return co_await Job::wait(job.s_, std::move(start));
}

}  // namespace qvl::runtime
