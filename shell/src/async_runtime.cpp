#include "shell/async_runtime.hpp"

#include "shell/detail/fatal.hpp"

#include <atomic>

namespace qvl::shell {

namespace {
std::atomic<runtime::Runtime*> g_runtime{nullptr};
}

void set_async_runtime(runtime::Runtime& rt) {
  runtime::Runtime* expected = nullptr;
  if (!g_runtime.compare_exchange_strong(expected, &rt)) fatal("the shell's async runtime is already set");
}

runtime::Runtime& async_runtime() {
  auto* rt = g_runtime.load();
  if (!rt) fatal("the shell's async runtime is not set");
  return *rt;
}

bool has_async_runtime() { return g_runtime.load() != nullptr; }

}  // namespace qvl::shell
