// The reassembler fed fragments that a peer chose: ids, indexes and counts
// straight from the input. Beside it runs a plain model of what was inserted
// (per id the fragments of its current count, first copy of each index), so
// that:
// - it never hands out more than was inserted: every message handed out is
//   one that the fragments of its id made whole, each id at most once, in
//   ascending id order, and one call hands out consecutive ids ending just
//   below the next expected one;
// - its pending entries hold exactly the fragments the model holds (or were
//   dropped: past a limit, or passed);
// - it stays within its limits and its counts only move forward;
// - what it lists as missing is exactly the slots not received.
// What is missing is asked on ticks the input places, as the receive loop
// asks once a tick, and on at most two of them per input, while the pending
// messages lack at most 16 K slots in all: listing up to 8 x 65535 indexes
// (a bit at a time, each traced for coverage) cost milliseconds a tick and
// held the target at a few hundred inputs a second. Larger counts still go
// through everything else; the unit tests list 65535 slots.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "tosk/reassemble.hpp"

namespace {

using qvl::tosk::Bytes;

void require(bool ok) {
  if (!ok) std::abort();
}

struct Model {
  struct Pending {
    std::uint16_t count = 0;
    std::map<std::uint16_t, Bytes> fragments;
  };
  std::map<std::uint32_t, Pending> pending;
  // Every form in which an id was made whole (a single-fragment message may
  // come again and replace the first).
  std::map<std::uint32_t, std::vector<Bytes>> whole;
  std::optional<std::uint32_t> last_out;

  void insert(std::optional<std::uint32_t> next, std::uint32_t id, std::uint16_t index, std::uint16_t count,
              const Bytes& data) {
    if (index >= count || (next && id < *next)) return;
    if (count == 1) {
      whole[id].push_back(data);
      return;
    }
    Pending& p = pending[id];
    if (p.count != count) p = Pending{count, {}};
    p.fragments.emplace(index, data);
    if (p.fragments.size() == count) {
      Bytes joined;
      for (const auto& [i, f] : p.fragments) joined.insert(joined.end(), f.begin(), f.end());
      whole[id].push_back(std::move(joined));
      pending.erase(id);
    }
  }

  std::size_t lacking() const {
    std::size_t n = 0;
    for (const auto& [id, p] : pending) n += p.count - p.fragments.size();
    return n;
  }

  // The reassembler's pending entries are the model's, less those it dropped.
  void sync(const qvl::tosk::Reassembler& r) {
    for (auto it = pending.begin(); it != pending.end();) {
      const auto received = r.received(it->first);
      if (!received) {
        it = pending.erase(it);
        continue;
      }
      require(*received == it->second.fragments.size());
      ++it;
    }
    require(r.pending_count() == pending.size());
  }

  void handed_out(const qvl::tosk::Reassembler& r, const std::vector<Bytes>& out) {
    if (out.empty()) return;
    require(r.next_expected().has_value());
    const std::uint32_t end = *r.next_expected();
    require(end >= out.size());
    const std::uint32_t first = end - static_cast<std::uint32_t>(out.size());
    require(!last_out || first > *last_out);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto it = whole.find(first + static_cast<std::uint32_t>(i));
      require(it != whole.end() && std::find(it->second.begin(), it->second.end(), out[i]) != it->second.end());
      whole.erase(it);
    }
    last_out = end - 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small cap so that the eviction path is reached with small inputs.
  qvl::tosk::Reassembler r(64 * 1024);
  Model model;
  std::optional<std::uint32_t> next;
  auto check = [&](const std::vector<Bytes>& out) {
    model.sync(r);
    model.handed_out(r, out);
    // Pending bytes stay under the cap; whole messages waiting behind a gap
    // are bounded by the jump rule.
    require(r.completed_count() <= 2 * qvl::tosk::JUMP_BACKLOG);
    require(r.held_bytes() <= 64 * 1024 + r.completed_count() * size + 4096);
    require(r.pending_count() <= qvl::tosk::MAX_PENDING);
    if (next && r.next_expected() && *r.next_expected() < *next && *next - *r.next_expected() < 1000) std::abort();
    next = r.next_expected();
  };
  // At most 8 entries, in ascending id order, within the window and below
  // the highest id seen; a pending message lists exactly its slots not
  // received, any other id none (it is missing whole).
  auto check_missing = [&] {
    const auto m = r.missing();
    require(m.size() <= qvl::tosk::MAX_MISSING_ENTRIES);
    for (std::size_t i = 0; i < m.size(); ++i) {
      require(i == 0 || m[i].id > m[i - 1].id);
      require(m[i].id - m.front().id < qvl::tosk::MISSING_WINDOW && r.max_seen() && m[i].id < *r.max_seen());
      const auto& idx = m[i].indexes;
      const auto p = model.pending.find(m[i].id);
      if (p == model.pending.end()) {
        require(idx.empty());
        continue;
      }
      // Strictly ascending, below the count, none received, and as many as
      // are not: the complement of what arrived.
      require(std::adjacent_find(idx.begin(), idx.end(), [](auto a, auto b) { return a >= b; }) == idx.end());
      require(idx.size() == p->second.count - p->second.fragments.size());
      require(idx.empty() || idx.back() < p->second.count);
      for (const auto& [index, f] : p->second.fragments)
        require(!std::binary_search(idx.begin(), idx.end(), index));
    }
  };
  std::size_t pos = 0;
  int ticks = 0;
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
    const Bytes fragment(data + pos, data + pos + std::min(length, size - pos));
    model.insert(r.next_expected(), id, index, count, fragment);
    check(r.insert(id, index, count, fragment));
    if (tick && ticks < 2 && model.lacking() <= 16 * 1024) {
      ++ticks;
      check_missing();
    }
    if (skip) check(r.skip_gap());
    require(r.skipped() >= before);
    pos += std::min(length, size - pos);
  }
  return 0;
}
