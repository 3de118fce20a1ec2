#pragma once
// Which system the build is for, for the few places that must say so
// (mostly tests: wine shares one loopback address between all sockets, and
// the system's error codes differ).

namespace qvl::platform {

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

}  // namespace qvl::platform
