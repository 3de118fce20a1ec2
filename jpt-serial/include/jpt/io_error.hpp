#pragma once
// Error texts of socket operations, as the laser commands report them: the
// system's text, from the runtime's helper, which also knows Asio's own
// category.

#include <asio/error.hpp>  // callers name asio::error codes through this header

#include <string>
#include <system_error>

#include "runtime/os_error.hpp"

namespace qvl::jpt {

inline std::string io_error_text(const std::error_code& ec) { return runtime::os_error_text(ec); }

}  // namespace qvl::jpt
