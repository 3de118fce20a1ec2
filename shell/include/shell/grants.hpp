#pragma once
// The window permissions: which shell and plug-in commands a window may
// invoke. Application commands (no "plugin:" or "shell:" prefix) are not
// subject to them.

#include <string>
#include <string_view>
#include <vector>

namespace qvl::shell {

struct Capability {
  std::string window;                 // window label: "main"
  std::vector<std::string> commands;  // full IPC names: "plugin:tosk|push_file", "shell:window|center"
};

struct Grants {
  std::vector<Capability> capabilities;
  // True when `command` ("plugin:x|y" or "shell:x|y") is granted to `window`.
  bool allows(std::string_view window, std::string_view command) const;
};

// The grants of window "main".
Grants default_grants();

// True for names the grants govern ("plugin:" and "shell:" prefixes).
bool needs_grant(std::string_view command);

}  // namespace qvl::shell
