// `run`: the contract, the builder, the generated context on its own thread,
// then the event loop on the main thread.

#include "app/app/lib.hpp"

#include "platform/process.hpp"
#include "qvl_web_assets.hpp"
#include "runtime/text.hpp"
#include "shell/context.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qvl::app {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<shell::Context> context;
};

void build_context(ContextBuild& build) {
  try {
    build.context = shell::make_context(embedded::web_assets());
  } catch (const std::exception& e) {
    runtime::log_error("run", e.what());
  } catch (...) {
  }
}

// Runs build_context on a thread of its own with an 8 MiB stack and waits
// for it. False when the thread cannot be created.
bool run_context_thread(ContextBuild& build) {
  auto entry = [](void* p) { build_context(*static_cast<ContextBuild*>(p)); };
  return platform::run_on_thread(CONTEXT_THREAD_STACK, "qvl-context", entry, &build);
}

}  // namespace

void run() {
  // 3 to 5: the contract.
  std::shared_ptr<BindingsBuilder> bindings;
  std::shared_ptr<const CommandTable> table;
  try {
    bindings = std::make_shared<BindingsBuilder>(make_bindings_builder());
    table = build_command_table();
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  // 6 to 9: plug-ins, dispatcher, setup step (which now owns the builder).
  shell::Builder builder = make_builder(std::move(bindings), std::move(table));

  // 10: the generated context, on a thread with a large stack.
  ContextBuild build;
  if (!run_context_thread(build)) fatal("unable to create thread with 8MiB stack");
  if (!build.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
  }

  // 11, 12: build the application and run its event loop; the process ends
  // inside it.
  try {
    builder.run(std::move(*build.context));
  } catch (const std::exception& e) {
    fatal(runtime::fmt_text("error while running the application: {}", e.what()));
  } catch (...) {
    fatal("error while running the application");
  }
}

}  // namespace qvl::app
