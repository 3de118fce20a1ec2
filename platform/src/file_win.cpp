/*
 * Does file work through Win32 handles, with UTF-8 paths widened before each wide call. The File
 * methods return the system's error text, while read_file and replace_file throw std::system_error
 * with the code, or NothingWritten when a write makes no progress. Files are opened through
 * open_shared and written through write_fully. replace_file writes a temporary file beside the
 * target, flushes and closes it, and then moves it over the target.
 */
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "file_internal.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace qvl::platform {

const char* const detail::PATH_SEPARATORS = "/\\";

namespace {

// Lets others read, write, rename or delete a file while it is open here.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void throw_os(int code) { throw std::system_error(code, std::system_category()); }

int last_error() { return static_cast<int>(GetLastError()); }
std::string last_error_text() { return os_error_text(last_error()); }

// A path for the wide calls; text that is not UTF-8 names no file (0 when
// it converts, else the system's code).
int widen_path(const std::string& s, std::wstring& out) {
  out.clear();
  // The conversion call reports failure for a length of 0, so empty text is handled apart and
  // gives an empty path.
  if (s.empty()) return 0;
  // The first call only counts the UTF-16 units, and the second fills the string.
  // MB_ERR_INVALID_CHARS makes ill-formed text fail here instead of being altered into another
  // name.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return last_error();
  out.assign(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  return 0;
}

std::wstring widen_or_throw(const std::string& s) {
  std::wstring w;
  if (int code = widen_path(s, w)) throw_os(code);
  return w;
}

// Opens a file in shared mode (file.hpp): 0, or the system's code with `out`
// left invalid.
int open_shared(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags, HANDLE& out) {
  out = CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  return out == INVALID_HANDLE_VALUE ? last_error() : 0;
}

int open_shared(const std::string& path, DWORD access, DWORD disposition, DWORD flags, HANDLE& out) {
  // Set before the conversion, so that a path that fails to convert leaves a caller's Handle with
  // nothing to close.
  out = INVALID_HANDLE_VALUE;
  std::wstring w;
  if (int code = widen_path(path, w)) return code;
  return open_shared(w, access, disposition, flags, out);
}

// 0 when every byte is written; else the system's code, or -1 when it took none.
int write_fully(HANDLE h, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // WriteFile counts in 32 bits, so the data goes in pieces of at most 1 GiB. Cast directly, a
    // remainder of 4 GiB would become 0.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, data, want, &put, nullptr)) return last_error();
    if (put == 0) return -1;
    data += put;
    n -= put;
  }
  return 0;
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Closes its handle when the scope ends, also when throw_os leaves it. Code that closes the handle
// itself must reset h.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::variant<File, std::string> File::open_read(const std::string& path, Folder) {
  // CreateFileW opens no folder without FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h;
  if (int code = open_shared(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, h)) {
    return os_error_text(code);
  }
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::variant<File, std::string> File::create_new(const std::string& path) {
  HANDLE h;
  if (int code = open_shared(path, GENERIC_WRITE, CREATE_NEW, 0, h)) return os_error_text(code);
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::variant<std::uint64_t, std::string> File::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(as_handle(handle_), &size)) return last_error_text();
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::variant<std::size_t, std::string> File::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    // The position is split into two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    const std::uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer + done, want, &got, &at)) {
      // With an explicit offset, a read starting at or past the end fails with this code. It
      // counts as the end, so the bytes gathered so far are returned.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error_text();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::optional<std::string> File::write_all(const std::uint8_t* data, std::size_t n) {
  const int failed = write_fully(as_handle(handle_), data, n);
  if (failed > 0) return os_error_text(failed);
  if (failed < 0) return NothingWritten().what();
  return std::nullopt;
}

std::optional<std::string> File::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return last_error_text();
  return std::nullopt;
}

void File::close() {
  if (handle_ == -1) return;
  CloseHandle(as_handle(std::exchange(handle_, -1)));
}

std::optional<std::string> File::remove(const std::string& path) {
  std::wstring w;
  if (int code = widen_path(path, w)) return os_error_text(code);
  if (!DeleteFileW(w.c_str())) return last_error_text();
  return std::nullopt;
}

std::optional<std::string> File::replace(const std::string& from, const std::string& to) {
  std::wstring wf, wt;
  if (int code = widen_path(from, wf)) return os_error_text(code);
  if (int code = widen_path(to, wt)) return os_error_text(code);
  // Replaces an existing target, and returns only once the move has reached the disk.
  if (!MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error_text();
  }
  return std::nullopt;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> out;
  Handle f;
  if (int code = open_shared(path, GENERIC_READ, OPEN_EXISTING, 0, f.h)) throw_os(code);
  LARGE_INTEGER size{};
  // Only a reservation: the loop below reads to the real end, whatever size was announced.
  if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) throw_os(last_error());
    // Without an OVERLAPPED, the end of the file is a successful read of 0 bytes.
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

void replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::wstring target = widen_or_throw(path);
  DWORD attrs = GetFileAttributesW(target.c_str());
  // A folder is refused before a temporary file is made, with the code os_codes() gives for a
  // folder where a file is meant.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) throw_os(ERROR_ACCESS_DENIED);
  // Being in the target's folder keeps the move within one volume; these move flags do not allow a
  // copy to another.
  const std::wstring temp = widen_or_throw(temp_name_beside(path));
  {
    Handle f;
    if (int code = open_shared(temp, GENERIC_WRITE, CREATE_NEW, 0, f.h)) throw_os(code);
    // Closes before deleting, because Windows keeps a deleted file until its last handle is
    // closed. Resetting h stops Handle from closing it twice. The code arrives by value, so these
    // calls cannot change it.
    auto fail = [&](int code) {
      CloseHandle(f.h);
      f.h = INVALID_HANDLE_VALUE;
      DeleteFileW(temp.c_str());
      if (code < 0) throw NothingWritten();
      throw_os(code);
    };
    if (const int failed = write_fully(f.h, bytes.data(), bytes.size())) fail(failed);
    // Flushed before the move, so that the target's name does not come to stand for data not yet
    // on the disk.
    if (!FlushFileBuffers(f.h)) fail(last_error());
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved first, since DeleteFileW may set a new last error.
    int code = last_error();
    DeleteFileW(temp.c_str());
    throw_os(code);
  }
}

}  // namespace qvl::platform
