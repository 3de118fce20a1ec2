#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace qvl::platform {

void prepare_large_buffer(void* data, std::size_t size) {
  if (!data || size < large_buffer) return;
  constexpr std::uintptr_t huge = 2 * 1024 * 1024;
  constexpr std::uintptr_t page = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto end = begin + size;
#ifdef MADV_HUGEPAGE
  // Whole huge pages inside the range only: the advice covers whole pages.
  const auto first = (begin + huge - 1) & ~(huge - 1);
  const auto last = end & ~(huge - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  // Linux 5.14 and later; older kernels refuse it and the pages fault as before.
  constexpr int populate_write = 23;  // MADV_POPULATE_WRITE
  const auto from = (begin + page - 1) & ~(page - 1);
  const auto to = end & ~(page - 1);
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, populate_write);
}

}  // namespace qvl::platform
