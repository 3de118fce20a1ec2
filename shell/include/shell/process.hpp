#pragma once
// The running executable's path as it was when the process started. An
// update may replace the file while we run (on Linux /proc/self/exe then
// names it "(deleted)"), so the restart and the updater use this instead.

#include <string>

namespace qvl::shell {

// Empty when it could not be read.
const std::string& executable_path();

}  // namespace qvl::shell
