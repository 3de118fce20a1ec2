#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "runtime/os_error.hpp"
#include "tosk/local_file.hpp"

namespace qvl::tosk {
namespace {

std::string last_error_text() { return runtime::os_error_text(runtime::last_os_error()); }

}  // namespace

std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

std::variant<LocalFile, std::string> LocalFile::open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error_text();
  LocalFile f;
  f.handle_ = fd;
  return f;
}

std::variant<LocalFile, std::string> LocalFile::create_new(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error_text();
  LocalFile f;
  f.handle_ = fd;
  return f;
}

std::variant<std::uint64_t, std::string> LocalFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return last_error_text();
  return static_cast<std::uint64_t>(st.st_size);
}

std::variant<std::size_t, std::string> LocalFile::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                                          std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error_text();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::string> LocalFile::write_all(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(static_cast<int>(handle_), data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error_text();
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return std::nullopt;
}

std::optional<std::string> LocalFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error_text();
  return std::nullopt;
}

void LocalFile::close() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::optional<std::string> LocalFile::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error_text();
  return std::nullopt;
}

std::optional<std::string> LocalFile::replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error_text();
  return std::nullopt;
}

}  // namespace qvl::tosk
