#pragma once
// Putting a verified package in place; blocking (run it on the blocking
// pool).
//
// Linux: the package is the new executable. It is written beside the
// installed one (exclusive create, fsync, mode 0755) and renamed over it;
// the running process keeps its old image, and a restart starts the new file.
// Windows: the package is an installer. It is written to a private folder
// under the temp folder (exclusive create) and started as
//   <installer> /<install mode> /restart
// ("/passive": progress shown, no questions; "/restart": start the
// application again when done); the application then exits.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvl::updater {

// "linux-x86_64" or "windows-x86_64": the feed's key for this build.
std::string_view platform_name();

struct InstallTarget {
  std::string executable;   // the installed executable (recorded at start-up)
  std::string temp_root;    // where the private folder goes; empty: the system's temp folder
  std::string install_mode;  // "passive"
};

class Installer {
 public:
  virtual ~Installer() = default;
  // An error text, or nothing when installed (or the installer started).
  virtual std::optional<std::string> install(std::span<const std::uint8_t> package) = 0;
  // True when the application must end once the install answered.
  virtual bool exits_after_install() const = 0;
};

std::shared_ptr<Installer> make_installer(InstallTarget target);

}  // namespace qvl::updater
