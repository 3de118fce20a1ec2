#include "platform/memory.hpp"

namespace qvl::platform {

// Windows gives large pages only to processes holding a privilege; nothing
// to prepare.
void prepare_large_buffer(void*, std::size_t) {}

}  // namespace qvl::platform
