#pragma once
// Error texts of socket operations. Asio reports system errors in its own
// category, which the runtime's helper does not recognise as the system's.

#include <asio/error.hpp>

#include <string>
#include <system_error>

#include "runtime/os_error.hpp"

namespace qvl::jpt {

inline std::string io_error_text(const std::error_code& ec) {
    if (ec.category() == asio::error::get_system_category()) return runtime::os_error_text(ec.value());
    return runtime::os_error_text(ec);
}

}  // namespace qvl::jpt
