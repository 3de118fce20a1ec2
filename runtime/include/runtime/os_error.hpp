#pragma once
// Operating-system error texts as the front end shows them: the system's
// message, then " (os error N)". They live in the platform layer; the
// runtime's names stay for the code written on them.

#include "platform/os_error.hpp"

namespace qvl::runtime {

using platform::last_os_error;
using platform::os_error_text;

}  // namespace qvl::runtime
