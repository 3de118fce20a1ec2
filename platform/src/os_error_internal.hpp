#pragma once
// The halves of os_error_text that each system writes its own way.

#include <string>

namespace qvl::platform::detail {

// The system's message for its own code, without the code.
std::string system_message(int code);
// An errno value's whole text.
std::string errno_text(int e);

}  // namespace qvl::platform::detail
