#pragma once
#include <string_view>

namespace qvl::shell {
// Prints the message on standard error and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);
}  // namespace qvl::shell
