#include <cerrno>
#include <cstring>

#include "os_error_internal.hpp"
#include "platform/os_error.hpp"

namespace qvl::platform {

std::string detail::system_message(int code) {
  char buf[256];
  buf[0] = '\0';
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return msg != nullptr ? std::string(msg) : std::string("Unknown error");
}

// The system's own code.
std::string detail::errno_text(int e) { return os_error_text(e); }

int last_os_error() { return errno; }

const OsCodes& os_codes() {
  static const OsCodes codes{ENOENT, ENOENT, EACCES, EISDIR};
  return codes;
}

}  // namespace qvl::platform
