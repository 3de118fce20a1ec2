// Windows: the opener through ShellExecuteW, a restart through CreateProcessW.
#include "shell/detail/app_impl.hpp"
#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "shell/plugins.hpp"
#include "shell/process.hpp"
#include "shell/win_text.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace qvl::shell {

namespace {

std::wstring read_module_path() {
  std::wstring exe(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(n);
  return exe;
}

const std::wstring recorded_module = read_module_path();
const std::string recorded_executable = narrow_utf8(recorded_module);

}  // namespace

const std::string& executable_path() { return recorded_executable; }

std::optional<std::string> open_url(std::string_view url) {
  if (!opener_allows(url)) return runtime::fmt_text("the opener may not open {}", url);
  auto w = widen_utf8(url);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return platform::os_error_text(static_cast<int>(GetLastError()));
  return std::nullopt;
}

std::optional<std::string> spawn_self_again() {
  const std::wstring& exe = recorded_module;
  if (exe.empty()) return "the path of the executable is not known";
  std::wstring cmd = GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return platform::os_error_text(static_cast<int>(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return std::nullopt;
}

}  // namespace qvl::shell
