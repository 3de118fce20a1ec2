// Windows: start the downloaded installer, which replaces the application
// and starts it again.
#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "shell/win_text.hpp"
#include "updater/install.hpp"

#include <windows.h>

#include <cstdint>
#include <random>

namespace qvl::updater {

namespace {

// Must be called right after the failing call, since a later API call may overwrite the thread's
// error code.
std::string last_error() { return platform::os_error_text(static_cast<int>(GetLastError())); }

// Writes the package as setup.exe in a fresh folder and starts it. Success means that the
// installer was started, not that it has finished.
class PassiveInstaller : public Installer {
 public:
  explicit PassiveInstaller(InstallTarget t) : target_(std::move(t)) {}

  std::optional<std::string> install(std::span<const std::uint8_t> package) override {
    std::wstring root = shell::widen_utf8(target_.temp_root);
    if (root.empty()) {
      std::wstring buf(MAX_PATH + 1, L'\0');
      DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
      if (n == 0 || n > buf.size()) return runtime::fmt_text("no temp folder: {}", last_error());
      // On success n excludes the terminating zero, so this trims the buffer to the path itself.
      buf.resize(n);
      root = buf;
    }
    if (!root.empty() && root.back() != L'\\' && root.back() != L'/') root += L'\\';
    // A folder of our own (CreateDirectory fails when the name exists), then
    // the installer inside it with CREATE_NEW.
    std::random_device rd;
    std::wstring dir;
    bool made = false;
    for (int attempt = 0; attempt < 16 && !made; ++attempt) {
      dir = root + L"qvl-update-" + std::to_wstring(rd());
      made = CreateDirectoryW(dir.c_str(), nullptr) != 0;
      // Only a name collision is retried with a new random number.
      if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (!made) return runtime::fmt_text("cannot make a folder for the update: {}", last_error());
    std::wstring file = dir + L"\\setup.exe";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return runtime::fmt_text("cannot write the update: {}", last_error());
    std::size_t done = 0;
    while (done < package.size()) {
      // WriteFile takes a 32-bit length; the cap of 1 MiB keeps the cast exact. A package of 2.5
      // MiB goes out as 1, 1 and 0.5 MiB.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(package.size() - done, 1u << 20));
      DWORD wrote = 0;
      if (!WriteFile(h, package.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
        // The text is taken before the cleanup calls, which may change the error code.
        auto err = last_error();
        CloseHandle(h);
        DeleteFileW(file.c_str());
        return runtime::fmt_text("cannot write the update: {}", err);
      }
      done += wrote;
    }
    FlushFileBuffers(h);
    // The file was opened without sharing, so it must be closed before CreateProcessW can open it.
    CloseHandle(h);
    // The quotes keep a path with spaces as one argument. An install_mode of quiet gives /quiet
    // /restart after the path. The string is not const because CreateProcessW may write to its
    // command-line buffer.
    std::wstring cmd = L"\"" + file + L"\" /" + shell::widen_utf8(target_.install_mode) + L" /restart";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(file.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
      auto err = last_error();
      DeleteFileW(file.c_str());
      return runtime::fmt_text("cannot start the installer: {}", err);
    }
    // Closing these handles does not end the installer; it only gives up this process's references
    // to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
  }

  bool exits_after_install() const override { return true; }

 private:
  InstallTarget target_;
};

}  // namespace

std::string_view platform_name() { return "windows-x86_64"; }

std::shared_ptr<Installer> make_installer(InstallTarget target) {
  return std::make_shared<PassiveInstaller>(std::move(target));
}

}  // namespace qvl::updater
