#pragma once
// Operating-system error texts as the front end shows them: the system's
// message, then " (os error N)".

#include <string>
#include <system_error>

namespace qvl::runtime {

std::string os_error_text(int code);

// For a system or generic category code, os_error_text(value); any other
// category (end of file, a resolver error) keeps its own message.
std::string os_error_text(const std::error_code& ec);

// The last error of the calling thread (errno / GetLastError()).
int last_os_error();

}  // namespace qvl::runtime
