// Linux: replace the executable in place.
#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace qvl::updater {

namespace {

// Writes the package to a temporary file beside the executable and renames it over the old one.
// The file must be in the same directory because rename cannot cross file systems.
class ReplaceInstaller : public Installer {
 public:
  explicit ReplaceInstaller(InstallTarget t) : target_(std::move(t)) {}

  std::optional<std::string> install(std::span<const std::uint8_t> package) override {
    const std::string& exe = target_.executable;
    if (exe.empty()) return "the installed executable is not known";
    auto slash = exe.rfind('/');
    // The slash stays on the directory: /opt/app/run gives /opt/app/ and run, and a temporary name
    // like /opt/app/.run.update-123.
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
    std::random_device rd;
    std::string temp;
    int fd = -1;
    // O_EXCL: never write through a file or link someone else put there.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temp = runtime::fmt_text("{}.{}.update-{}", dir, base, std::to_string(rd()));
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
      // Only a name that is already taken is worth another random number; other errors would
      // repeat.
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return runtime::fmt_text("cannot write the update beside {}: {}", exe, platform::os_error_text(errno));
    auto fail = [&](const char* what) {
      // errno is saved first because close and unlink may change it.
      int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return runtime::fmt_text("cannot {} the update: {}", what, platform::os_error_text(e));
    };
    std::size_t done = 0;
    while (done < package.size()) {
      // write may take fewer bytes than asked, so the loop continues from `done`.
      auto n = ::write(fd, package.data() + done, package.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("write");
      done += static_cast<std::size_t>(n);
    }
    // fchmod sets the mode exactly, whereas the mode given to open is narrowed by the umask.
    if (::fchmod(fd, 0755) != 0) return fail("set the mode of");
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) return fail("flush");
    // Handled apart from `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(temp.c_str());
      return runtime::fmt_text("cannot flush the update: {}", platform::os_error_text(e));
    }
    if (::rename(temp.c_str(), exe.c_str()) != 0) {
      int e = errno;
      ::unlink(temp.c_str());
      return runtime::fmt_text("cannot replace {}: {}", exe, platform::os_error_text(e));
    }
    // The rename itself must survive a power cut too.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures here are ignored: the new executable is already in place.
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return std::nullopt;
  }

  bool exits_after_install() const override { return false; }

 private:
  InstallTarget target_;
};

}  // namespace

std::string_view platform_name() { return "linux-x86_64"; }

std::shared_ptr<Installer> make_installer(InstallTarget target) {
  return std::make_shared<ReplaceInstaller>(std::move(target));
}

}  // namespace qvl::updater
