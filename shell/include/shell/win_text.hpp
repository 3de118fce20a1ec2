#pragma once
// UTF-8 to and from the UTF-16 of Windows calls, for the Windows files of
// the shell; they live in the platform layer.

#include "platform/text.hpp"

namespace qvl::shell {

using platform::narrow_utf8;
using platform::widen_utf8;

}  // namespace qvl::shell
