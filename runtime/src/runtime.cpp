#include "runtime/runtime.hpp"

#include <algorithm>

namespace qvl::runtime {

namespace {
thread_local const Runtime* current_worker_of = nullptr;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : io_(static_cast<int>(workers == 0 ? std::max(2u, std::thread::hardware_concurrency()) : workers)),
      work_(asio::make_work_guard(io_)),
      blocking_(std::max(1u, blocking_threads)) {
  unsigned n = workers == 0 ? std::max(2u, std::thread::hardware_concurrency()) : workers;
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      current_worker_of = this;
      io_.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

bool Runtime::on_worker_thread() const { return current_worker_of == this; }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace qvl::runtime
