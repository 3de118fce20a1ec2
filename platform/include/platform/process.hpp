#pragma once
// The running process: its id, and what it costs (for benchmarks).

#include <cstdint>
#include <cstddef>

namespace qvl::platform {

// getpid / GetCurrentProcessId.
std::uint32_t process_id();

// True when this Windows program runs under wine (never elsewhere).
bool running_under_wine();

// User plus system CPU time of the process so far.
double process_cpu_seconds();
// The largest resident set the process has had, in KiB.
long peak_memory_kib();

// Runs `entry(arg)` on a new thread with a stack of `stack_bytes` named
// `name` (at most 15 characters) and waits for it to end. False when the
// thread cannot be made.
bool run_on_thread(std::size_t stack_bytes, const char* name, void (*entry)(void*), void* arg);

}  // namespace qvl::platform
