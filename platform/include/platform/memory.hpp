#pragma once
// Large buffers about to be filled in one go (a file read whole, a payload
// body): asking for huge pages and mapping the range before the first write
// turns thousands of page faults into a few. On a virtual machine a fault
// costs about 10 us, so a fresh 64 MiB buffer took 175 ms to fill, and 5 ms
// prepared this way. Only a hint: the contents stay as they are.

#include <cstddef>

namespace qvl::platform {

// Below this a buffer is filled as it is.
inline constexpr std::size_t large_buffer = 4 * 1024 * 1024;

// Prepares [data, data + size) for writing; nothing on systems without the
// hint, or below large_buffer.
void prepare_large_buffer(void* data, std::size_t size);

}  // namespace qvl::platform
