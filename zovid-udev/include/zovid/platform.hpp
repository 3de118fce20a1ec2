#pragma once
// The machine link's names for the platform calls it makes; they live in the
// platform layer.

#include <cstdint>

#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace qvl::zovid {

inline std::uint32_t current_process_id() { return platform::process_id(); }

using platform::KeepAlive;
using platform::set_keepalive;

}  // namespace qvl::zovid
