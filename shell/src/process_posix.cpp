// Starting other programs without a shell: the opener's handler and a new
// instance of ourselves for a restart.
#include "shell/detail/app_impl.hpp"
#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "shell/plugins.hpp"
#include "shell/process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace qvl::shell {

namespace {

// posix_spawnp with an argument vector; the exit status, or -1 with errno.
int run_and_wait(const std::vector<std::string>& args, int& spawn_error) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  spawn_error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawn_error != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_executable_path() {
  std::vector<char> exe(4096);
  auto n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n <= 0) return {};
  return std::string(exe.data(), static_cast<std::size_t>(n));
}

// Read while the process starts, before anything can replace the file.
const std::string recorded_executable = read_executable_path();

}  // namespace

const std::string& executable_path() { return recorded_executable; }

std::optional<std::string> open_url(std::string_view url) {
  if (!opener_allows(url)) return runtime::fmt_text("the opener may not open {}", url);
  const std::string u(url);
  int err = 0;
  int status = run_and_wait({"xdg-open", u}, err);
  if (status == 0) return std::nullopt;
  int err2 = 0;
  int status2 = run_and_wait({"gio", "open", u}, err2);
  if (status2 == 0) return std::nullopt;
  if (err != 0 && err2 != 0) return platform::os_error_text(err);
  return runtime::fmt_text("no program could open {}", u);
}

std::optional<std::string> spawn_self_again() {
  std::string exe = executable_path();
  if (exe.empty()) return "the path of the executable is not known";
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : cmdline) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (args.empty()) args.push_back(exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return platform::os_error_text(rc);
  return std::nullopt;
}

}  // namespace qvl::shell
