#include "file_reader.hpp"

#include "runtime/os_error.hpp"
#include "zovid/client.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qvl::zovid::detail {

#ifdef _WIN32

FileReader::FileReader(const std::filesystem::path& path) {
  handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    throw LinkError(runtime::os_error_text(static_cast<int>(GetLastError())));
  }
}

FileReader::~FileReader() { CloseHandle(handle_); }

std::uint64_t FileReader::size() const {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(handle_, &n)) throw LinkError(runtime::os_error_text(static_cast<int>(GetLastError())));
  return static_cast<std::uint64_t>(n.QuadPart);
}

std::size_t FileReader::read_full(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handle_, out.data() + got, want, &n, nullptr)) {
      throw LinkError(runtime::os_error_text(static_cast<int>(GetLastError())));
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

#else

FileReader::FileReader(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw LinkError(runtime::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd_);
    throw LinkError(runtime::os_error_text(code));
  }
}

FileReader::~FileReader() { ::close(fd_); }

std::uint64_t FileReader::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw LinkError(runtime::os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t FileReader::read_full(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LinkError(runtime::os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

#endif

}  // namespace qvl::zovid::detail
