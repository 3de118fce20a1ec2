#include <windows.h>
#include <psapi.h>

#include <cstring>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace qvl::platform {

std::uint32_t process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

double process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
}

long peak_memory_kib() {
  PROCESS_MEMORY_COUNTERS c{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return 0;
  return static_cast<long>(c.PeakWorkingSetSize / 1024);
}

namespace {

struct ThreadStart {
  std::wstring name;
  void (*entry)(void*);
  void* arg;
};

}  // namespace

bool run_on_thread(std::size_t stack_bytes, const char* name, void (*entry)(void*), void* arg) {
  ThreadStart start{widen_utf8(name), entry, arg};
  auto body = [](LPVOID p) -> DWORD {
    auto* s = static_cast<ThreadStart*>(p);
    // SetThreadDescription exists from Windows 10 1607 on; look it up.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")) {
      SetDescription set_description;
      std::memcpy(&set_description, &proc, sizeof set_description);
      set_description(GetCurrentThread(), s->name.c_str());
    }
    s->entry(s->arg);
    return 0;
  };
  HANDLE t = CreateThread(nullptr, stack_bytes, body, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!t) return false;
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  return true;
}

}  // namespace qvl::platform
