#include <windows.h>

#include <algorithm>
#include <utility>

#include "runtime/os_error.hpp"
#include "tosk/local_file.hpp"

namespace qvl::tosk {
namespace {

std::string last_error_text() { return runtime::os_error_text(runtime::last_os_error()); }

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::uint32_t process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::variant<LocalFile, std::string> LocalFile::open_read(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_text();
  LocalFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::variant<LocalFile, std::string> LocalFile::create_new(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_text();
  LocalFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::variant<std::uint64_t, std::string> LocalFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(as_handle(handle_), &size)) return last_error_text();
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::variant<std::size_t, std::string> LocalFile::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                                          std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error_text();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::optional<std::string> LocalFile::write_all(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(as_handle(handle_), data, want, &put, nullptr)) return last_error_text();
    data += put;
    n -= put;
  }
  return std::nullopt;
}

std::optional<std::string> LocalFile::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return last_error_text();
  return std::nullopt;
}

void LocalFile::close() {
  if (handle_ == -1) return;
  CloseHandle(as_handle(std::exchange(handle_, -1)));
}

std::optional<std::string> LocalFile::remove(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return last_error_text();
  return std::nullopt;
}

std::optional<std::string> LocalFile::replace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error_text();
  }
  return std::nullopt;
}

}  // namespace qvl::tosk
