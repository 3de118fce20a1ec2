#pragma once
// The shell's async runtime: a process-wide slot, set once by the process
// entry before the application is built. The shell spawns every command task
// on it and never builds a runtime of its own.

namespace qvl::runtime {
class Runtime;
}

namespace qvl::shell {

// Setting it a second time is fatal (message on standard error, exit 101).
void set_async_runtime(runtime::Runtime& rt);
// Fatal when it was never set.
runtime::Runtime& async_runtime();
bool has_async_runtime();

}  // namespace qvl::shell
