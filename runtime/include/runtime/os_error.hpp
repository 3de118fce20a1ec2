#pragma once
// Operating-system error texts as the front end shows them: the system's
// message, then " (os error N)".

#include <string>
#include <system_error>

namespace qvl::runtime {

std::string os_error_text(int code);

// A system code (std::system_category, or Asio's "asio.system" that socket
// errors come in) gives os_error_text(value). A generic (errno) code gives
// the same; on Windows it reads as the Windows error it stands for where
// there is one, else the C runtime's text with the errno value. Any other
// category (end of file, a resolver error) keeps its own message.
std::string os_error_text(const std::error_code& ec);

// The last error of the calling thread (errno / GetLastError()).
int last_os_error();

}  // namespace qvl::runtime
