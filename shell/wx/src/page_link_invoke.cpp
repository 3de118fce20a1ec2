#include "page_link_invoke.hpp"

#include "page_link.hpp"

#include "runtime/text.hpp"

#include <exception>

namespace qvl::shell::page_link {

InvokeBody read_invoke_file(int fd) {
  try {
    const auto size = fd >= 0 ? body_size(fd) : std::nullopt;
    if (!size) return {{}, "the invoke body cannot be read"};
    return read_invoke_body(*size, [fd](std::size_t offset, std::span<char> out) { return read_body(fd, offset, out); });
  } catch (const std::exception& e) {
    return {{}, runtime::fmt_text("the invoke body cannot be read: {}", e.what())};
  }
}

}  // namespace qvl::shell::page_link
