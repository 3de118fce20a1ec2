#include "platform/os_error.hpp"

#include <string_view>

#include "os_error_internal.hpp"

namespace qvl::platform {

namespace {

// Asio keeps system errors in a category of its own (socket errors on every
// platform). It is known by name: header-only Asio may hold more than one
// instance of it in a program.
bool is_asio_system(const std::error_category& c) { return std::string_view(c.name()) == "asio.system"; }

}  // namespace

std::string os_error_text(int code) { return detail::system_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string os_error_text(const std::error_code& ec) {
  const auto& c = ec.category();
  if (c == std::system_category() || is_asio_system(c)) return os_error_text(ec.value());
  if (c == std::generic_category()) return detail::errno_text(ec.value());
  return ec.message();
}

}  // namespace qvl::platform
