/*
 * Does file work through POSIX descriptors in two styles. The File methods return the system's
 * error text, while read_file and replace_file throw std::system_error with the code, or
 * NothingWritten when a write makes no progress. Both styles write through write_fully.
 * replace_file builds the new contents in a temporary file beside the target and renames it into
 * place, so a reader opening the target finds either the old contents or the new.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "file_internal.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/os_error.hpp"

namespace qvl::platform {

const char* const detail::PATH_SEPARATORS = "/";

namespace {

std::string last_error_text() { return os_error_text(errno); }

[[noreturn]] void throw_os(int code) { throw std::system_error(code, std::system_category()); }

// 0 when every byte is written; else errno, or -1 when the system took none.
int write_fully(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      // A signal came before any byte was taken, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return -1;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

// Closes its descriptor when the scope ends, also when throw_os leaves it. Code that closes the
// descriptor itself must set fd back to -1 first or at once.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::variant<File, std::string> File::open_read(const std::string& path, Folder folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error_text();
  File f;
  f.handle_ = fd;
  // A read-only open succeeds on a folder, so the kind has to be asked for afterwards. On the
  // early returns f closes the descriptor.
  if (folder == Folder::Refuse) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error_text();
    if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  }
  return f;
}

std::variant<File, std::string> File::create_new(const std::string& path) {
  // O_EXCL makes an existing name fail with EEXIST instead of opening that file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error_text();
  File f;
  f.handle_ = fd;
  return f;
}

std::variant<std::uint64_t, std::string> File::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return last_error_text();
  return static_cast<std::uint64_t>(st.st_size);
}

std::variant<std::size_t, std::string> File::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's position alone. It may return less
    // than asked, hence the loop; a result below n means the file ended there.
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

std::optional<std::string> File::write_all(const std::uint8_t* data, std::size_t n) {
  const int failed = write_fully(static_cast<int>(handle_), data, n);
  if (failed > 0) return os_error_text(failed);
  if (failed < 0) return NothingWritten().what();
  return std::nullopt;
}

std::optional<std::string> File::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error_text();
  return std::nullopt;
}

void File::close() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::optional<std::string> File::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error_text();
  return std::nullopt;
}

std::optional<std::string> File::replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error_text();
  return std::nullopt;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> out;
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw_os(errno);
  struct stat st {};
  // One byte beyond the announced size, so the end is seen without growing;
  // the file may still grow meanwhile, and is read to its real end.
  std::size_t hint = 64 * 1024;
  // A file of 100 bytes gives 101: the first read takes 100, and the second has one byte of room
  // and returns 0, which is the end.
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) hint = static_cast<std::size_t>(st.st_size) + 1;
  out.reserve(hint);
  // Must stand between reserve and resize: reserve provides the memory, and the zero fill of
  // resize is the first write to it.
  prepare_large_buffer(out.data(), hint);
  out.resize(hint);
  std::size_t used = 0;
  for (;;) {
    // A read into no room would return 0 and pass for the end of the file, so the buffer grows
    // first.
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t got = ::read(f.fd, out.data() + used, out.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_os(errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return out;
}

void replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace what the link points at, not the link itself.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw_os(EISDIR);

  std::string temp;
  Fd f;
  // Only a name already taken leads to another attempt; other errors throw at once.
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    temp = temp_name_beside(target);
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) throw_os(errno);
  }
  if (f.fd < 0) throw_os(EEXIST);
  // The code is passed by value, so the close and unlink here cannot overwrite the errno that is
  // reported. Resetting f.fd keeps Fd from closing the number again.
  auto fail = [&](int code) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(temp.c_str());
    if (code < 0) throw NothingWritten();
    throw_os(code);
  };
  // The new file takes over the old one's permission bits, as the rename would otherwise leave
  // those that open gave it.
  if (exists && ::fchmod(f.fd, st.st_mode & 07777) != 0) fail(errno);
  if (const int failed = write_fully(f.fd, bytes.data(), bytes.size())) fail(failed);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(f.fd) != 0) fail(errno);
  int fd = f.fd;
  f.fd = -1;
  // Closed by hand because close can still report a failed write, which the destructor would drop.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    throw_os(code);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    throw_os(code);
  }
  // The rename itself reaches the disk with the folder's entry.
  auto slash = target.find_last_of('/');
  // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced by now, so a failure here is not reported.
  if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace qvl::platform
