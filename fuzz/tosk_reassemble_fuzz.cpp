// The reassembler fed fragments that a peer chose: ids, indexes and counts
// straight from the input. It stays within its limits and its counts only
// move forward. What is missing is asked on ticks the input places, as the
// receive loop asks once a tick: listing up to 8 x 65535 indexes after every
// fragment made each input cost milliseconds.

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tosk/reassemble.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small cap so that the eviction path is reached with small inputs.
  qvl::tosk::Reassembler r(64 * 1024);
  std::optional<std::uint32_t> next;
  auto check = [&](const std::vector<qvl::tosk::Bytes>& out) {
    // Pending bytes stay under the cap; whole messages waiting behind a gap
    // are bounded by the jump rule.
    if (r.completed_count() > 2 * qvl::tosk::JUMP_BACKLOG) std::abort();
    if (r.held_bytes() > 64 * 1024 + r.completed_count() * size + 4096) std::abort();
    if (r.pending_count() > qvl::tosk::MAX_PENDING) std::abort();
    if (!out.empty() && !r.next_expected()) std::abort();
    if (next && r.next_expected() && *r.next_expected() < *next && *next - *r.next_expected() < 1000) std::abort();
    next = r.next_expected();
  };
  // At most 8 entries, in ascending id order, within the window; each lists
  // only slots of its message, ascending.
  auto check_missing = [&] {
    const auto m = r.missing();
    if (m.size() > qvl::tosk::MAX_MISSING_ENTRIES) std::abort();
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (i > 0 && m[i].id <= m[i - 1].id) std::abort();
      if (!std::is_sorted(m[i].indexes.begin(), m[i].indexes.end())) std::abort();
      if (!m[i].indexes.empty() && m[i].indexes.back() >= 0xFFFF) std::abort();
      if (m[i].id - m.front().id >= qvl::tosk::MISSING_WINDOW) std::abort();
    }
  };
  std::size_t pos = 0;
  while (pos + 7 <= size) {
    const std::uint32_t id = data[pos] % 64;  // close ids, so messages complete
    const std::uint16_t index = data[pos + 1] % 8;
    const std::uint16_t count = data[pos + 2] & 0x80 ? static_cast<std::uint16_t>((data[pos + 3] << 8) | data[pos + 4])
                                                     : static_cast<std::uint16_t>(data[pos + 2] % 8);
    const std::size_t length = std::min<std::size_t>(data[pos + 5] * 64u, size - pos - 6);
    const bool skip = data[pos + 6] % 16 == 0;
    const bool tick = data[pos + 6] % 16 == 1;
    pos += 7;
    const auto before = r.skipped();
    auto out = r.insert(id, index, count, qvl::tosk::ByteView(data + pos, std::min(length, size - pos)));
    check(out);
    if (tick) check_missing();
    if (skip) check(r.skip_gap());
    if (r.skipped() < before) std::abort();
    pos += std::min(length, size - pos);
  }
  return 0;
}
