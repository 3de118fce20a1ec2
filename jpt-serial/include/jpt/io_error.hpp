#pragma once
// Error texts of socket operations: the runtime's helper, which knows Asio's
// own system category. Kept under this name for the callers that use it.

#include <asio/error.hpp>  // callers name asio::error codes through this header

#include <string>
#include <system_error>

#include "runtime/os_error.hpp"

namespace qvl::jpt {

inline std::string io_error_text(const std::error_code& ec) { return runtime::os_error_text(ec); }

}  // namespace qvl::jpt
