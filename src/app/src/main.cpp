// Process entry: the one async runtime of the process, handed to the shell,
// then `run` on the main thread.

#include "app/app/lib.hpp"

#include "runtime/runtime.hpp"
#include "shell/async_runtime.hpp"

#include <memory>

int main() {
  std::unique_ptr<qvl::runtime::Runtime> runtime;
  try {
    runtime = std::make_unique<qvl::runtime::Runtime>();
  } catch (...) {
    qvl::app::fatal("Failed building the Runtime");
  }
  // Every command and background task runs on this runtime; the shell
  // builds none of its own. The process ends inside the event loop.
  qvl::shell::set_async_runtime(*runtime);
  qvl::app::run();
}
