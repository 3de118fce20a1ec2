#pragma once
// For tests and benchmarks on POSIX: a helper program in a process of its
// own. Its standard input is its life line (it ends when it reads the end),
// and its standard output is read line by line.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qvl::platform::testing {

class Child {
 public:
  // Starts `argv[0]` (looked up in PATH when it has no slash). Throws
  // std::runtime_error when it cannot be started.
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      close_output();
      throw std::runtime_error("spawn of " + argv[0] + " failed: " + std::strerror(rc));
    }
  }
  // Closes its input and waits for it to end.
  ~Child() {
    close_output();
    if (input_ >= 0) close(input_);
    int status = 0;
    if (pid_ > 0) {
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of its output without its "\n"; nothing at the end.
  std::optional<std::string> read_line() {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = read(output_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return line.empty() ? std::nullopt : std::optional(line);
      if (c == '\n') return line;
      line += c;
    }
  }
  // Writes one line to its input; false when it no longer reads.
  bool write_line(const std::string& line) {
    const std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(input_, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Once nothing more is to be read: its later writes to standard output
  // then fail instead of filling the pipe.
  void close_output() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  // Async-signal-safe, so it may be called from any callback.
  void kill_now() {
    if (!killed_.exchange(true)) ::kill(pid_, SIGKILL);
  }
  bool killed() const { return killed_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::atomic<bool> killed_{false};
};

}  // namespace qvl::platform::testing
