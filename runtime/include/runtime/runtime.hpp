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

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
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

// Runs f() on the blocking pool; the awaiting coroutine resumes on its own
// executor with f's result, or with f's exception rethrown.
//
// The job and the initiation are named locals on purpose: g++ 12 destroys
// some temporaries of a co_await full-expression twice, which corrupted
// jobs whose captures own memory.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  auto job = std::make_shared<F>(std::move(f));
  if constexpr (std::is_void_v<R>) {
    auto init = [&pool, job](auto handler) {
      asio::post(pool, [job, handler = std::move(handler)]() mutable {
        std::exception_ptr ep;
        try {
          (*job)();
        } catch (...) {
          ep = std::current_exception();
        }
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [handler = std::move(handler), ep]() mutable { std::move(handler)(ep); });
      });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(init, asio::use_awaitable);
  } else {
    auto init = [&pool, job](auto handler) {
      asio::post(pool, [job, handler = std::move(handler)]() mutable {
        std::exception_ptr ep;
        std::optional<R> r;
        try {
          r.emplace((*job)());
        } catch (...) {
          ep = std::current_exception();
        }
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [handler = std::move(handler), ep, r = std::move(r)]() mutable {
          std::move(handler)(ep, std::move(r));
        });
      });
    };
    std::optional<R> result =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
            init, asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace qvl::runtime
