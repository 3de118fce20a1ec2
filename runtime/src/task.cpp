#include "runtime/task.hpp"

#include <exception>

namespace qvl::runtime {

namespace detail {
void log_task_failure(const std::string& name, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    log_error(name, std::string("task failed: ") + e.what());
  } catch (...) {
    log_error(name, "task failed with an unknown exception");
  }
}
}  // namespace detail

namespace {
asio::awaitable<void> guarded(asio::awaitable<void> body, std::string name) {
  try {
    co_await std::move(body);
  } catch (...) {
    detail::log_task_failure(name, std::current_exception());
  }
}
}  // namespace

void spawn_detached(asio::any_io_executor ex, asio::awaitable<void> body, std::string name) {
  asio::co_spawn(std::move(ex), guarded(std::move(body), std::move(name)), asio::detached);
}

}  // namespace qvl::runtime
