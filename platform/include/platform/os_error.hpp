#pragma once
// Operating-system error texts as the front end shows them: the system's
// message, then " (os error N)" (strerror_r here, FormatMessageW on Windows).

#include <string>
#include <system_error>

namespace qvl::platform {

std::string os_error_text(int code);

// A system code (std::system_category, or Asio's "asio.system" that socket
// errors come in) gives os_error_text(value). A generic (errno) code gives
// the same; on Windows it reads as the Windows error it stands for where
// there is one, else the C runtime's text with the errno value. Any other
// category (end of file, a resolver error) keeps its own message.
std::string os_error_text(const std::error_code& ec);

// The last error of the calling thread (errno / GetLastError()).
int last_os_error();

// The system's own codes of a few failures, as os_error_text and
// std::system_error carry them.
struct OsCodes {
  int file_not_found;    // ENOENT / ERROR_FILE_NOT_FOUND
  int path_not_found;    // a missing folder on the way: ENOENT / ERROR_PATH_NOT_FOUND
  int access_denied;     // EACCES / ERROR_ACCESS_DENIED
  int folder_not_file;   // a folder where a file is meant: EISDIR / ERROR_ACCESS_DENIED
};
const OsCodes& os_codes();

}  // namespace qvl::platform
