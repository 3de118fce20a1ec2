#include "runtime/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>  // with winerror.h: the WSAE... codes too
#endif

namespace qvl::runtime {

namespace {

std::string system_message(int code) {
#ifdef _WIN32
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n != 0 && buf != nullptr) {
    // Drop the trailing line break the system appends.
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (buf != nullptr) LocalFree(buf);
  if (out.empty()) out = "Unknown error";
  return out;
#else
  char buf[256];
  buf[0] = '\0';
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return msg != nullptr ? std::string(msg) : std::string("Unknown error");
#endif
}

// Asio keeps system errors in a category of its own (socket errors on every
// platform). It is known by name: header-only Asio may hold more than one
// instance of it in a program.
bool is_asio_system(const std::error_category& c) { return std::string_view(c.name()) == "asio.system"; }

#ifdef _WIN32
// The Windows error an errno value stands for, where there is one, so that a
// generic code reads as the same failure reported by the system would.
std::optional<int> windows_code(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ECHILD: return ERROR_WAIT_NO_CHILDREN;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EBUSY: return ERROR_BUSY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return std::nullopt;
  }
}
#endif

// An errno value: the system's own code here; on Windows the system error
// it stands for, else the C runtime's text for it.
std::string errno_text(int e) {
#ifdef _WIN32
  if (auto code = windows_code(e)) return os_error_text(*code);
  return std::generic_category().message(e) + " (os error " + std::to_string(e) + ")";
#else
  return os_error_text(e);
#endif
}

}  // namespace

std::string os_error_text(int code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string os_error_text(const std::error_code& ec) {
  const auto& c = ec.category();
  if (c == std::system_category() || is_asio_system(c)) return os_error_text(ec.value());
  if (c == std::generic_category()) return errno_text(ec.value());
  return ec.message();
}

int last_os_error() {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

}  // namespace qvl::runtime
