#pragma once
// What the shared file code needs from each system's half.

namespace qvl::platform::detail {

// The characters that end a folder's name in a path.
extern const char* const PATH_SEPARATORS;

}  // namespace qvl::platform::detail
