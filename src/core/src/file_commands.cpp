#include "app/file_commands.hpp"

#include "runtime/os_error.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvl::app {

namespace {

[[noreturn]] void throw_os(int code) { throw std::system_error(code, std::system_category()); }

// A name for the temporary file beside `target`, unlikely to collide with
// anything (creation still refuses an existing name).
std::string temp_name_for(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  auto slash = target.find_last_of(
#ifdef _WIN32
      "/\\"
#else
      "/"
#endif
  );
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  unsigned n = counter.fetch_add(1) * 2654435761u ^ seed;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", n);
  return dir + "." + base + ".qvl-" + tail + ".tmp";
}

#ifdef _WIN32

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) throw_os(static_cast<int>(GetLastError()));
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

#else

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

#endif

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> out;
#ifdef _WIN32
  Handle f;
  f.h = CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) throw_os(static_cast<int>(GetLastError()));
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) throw_os(static_cast<int>(GetLastError()));
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
#else
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw_os(errno);
  struct stat st {};
  // One byte beyond the announced size, so the end is seen without growing;
  // the file may still grow meanwhile, and is read to its real end.
  std::size_t hint = 64 * 1024;
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) hint = static_cast<std::size_t>(st.st_size) + 1;
  out.resize(hint);
  std::size_t used = 0;
  for (;;) {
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
#endif
  return out;
}

void replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  const std::wstring target = widen(path);
  DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) throw_os(ERROR_ACCESS_DENIED);
  const std::wstring temp = widen(temp_name_for(path));
  {
    Handle f;
    f.h = CreateFileW(temp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) throw_os(static_cast<int>(GetLastError()));
    auto fail = [&](int code) {
      CloseHandle(f.h);
      f.h = INVALID_HANDLE_VALUE;
      DeleteFileW(temp.c_str());
      if (code == 0) throw CommandError("failed to write whole buffer");
      throw_os(code);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(f.h, bytes.data() + done, chunk, &wrote, nullptr)) fail(static_cast<int>(GetLastError()));
      if (wrote == 0) fail(0);
      done += wrote;
    }
    if (!FlushFileBuffers(f.h)) fail(static_cast<int>(GetLastError()));
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    int code = static_cast<int>(GetLastError());
    DeleteFileW(temp.c_str());
    throw_os(code);
  }
#else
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
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    temp = temp_name_for(target);
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) throw_os(errno);
  }
  if (f.fd < 0) throw_os(EEXIST);
  auto fail = [&](int code) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(temp.c_str());
    if (code == 0) throw CommandError("failed to write whole buffer");
    throw_os(code);
  };
  if (exists && ::fchmod(f.fd, st.st_mode & 07777) != 0) fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (wrote == 0) fail(0);
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(f.fd) != 0) fail(errno);
  int fd = f.fd;
  f.fd = -1;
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
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);
#endif
}

namespace {

template <class F>
Outcome file_outcome(F&& f) {
  try {
    return f();
  } catch (const std::system_error& e) {
    return Outcome::error(runtime::os_error_text(e.code()));
  }
}

}  // namespace

asio::awaitable<Outcome> read_bytes(CommandContext& c) {
  auto read = [path = c.args().text("path")] {
    return file_outcome([&] {
      std::vector<std::uint8_t> bytes = read_file(path);
      std::string json;
      write_byte_array(json, bytes);
      return Outcome::json(std::move(json));
    });
  };
  co_return co_await runtime::spawn_blocking(c.app().blocking(), std::move(read));
}

asio::awaitable<Outcome> write_bytes(CommandContext& c) {
  auto write = [path = c.args().text("path"), bytes = c.args().bytes("bytes")] {
    return file_outcome([&] {
      replace_file(path, bytes);
      return Outcome::null();
    });
  };
  co_return co_await runtime::spawn_blocking(c.app().blocking(), std::move(write));
}

void register_core_commands(CommandTable& table) {
  table.add("read_bytes", read_bytes);
  table.add("write_bytes", write_bytes);
}

}  // namespace qvl::app
