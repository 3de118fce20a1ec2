// `run`: the contract, the builder, the generated context on its own thread,
// then the event loop on the main thread.

#include "app/lib.hpp"

#include "qvl_web_assets.hpp"
#include "runtime/text.hpp"
#include "shell/context.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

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
#ifdef _WIN32
  auto entry = [](LPVOID p) -> DWORD {
    // SetThreadDescription exists from Windows 10 1607 on; look it up.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")) {
      SetDescription set_description;
      std::memcpy(&set_description, &proc, sizeof set_description);
      set_description(GetCurrentThread(), L"qvl-context-builder");
    }
    build_context(*static_cast<ContextBuild*>(p));
    return 0;
  };
  HANDLE t = CreateThread(nullptr, CONTEXT_THREAD_STACK, entry, &build, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!t) return false;
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK) == 0;
  pthread_t t{};
  auto entry = [](void* p) -> void* {
    pthread_setname_np(pthread_self(), "qvl-context");
    build_context(*static_cast<ContextBuild*>(p));
    return nullptr;
  };
  ok = ok && pthread_create(&t, &attr, entry, &build) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(t, nullptr);
  return true;
#endif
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
