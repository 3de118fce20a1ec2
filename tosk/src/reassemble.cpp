#include "tosk/reassemble.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace qvl::tosk {
namespace {

// Buffer reserved for a new message: enough for a typical frame at once, but
// a peer's fragment count alone never makes us reserve more than this.
constexpr std::size_t MAX_INITIAL_RESERVE = 256 * 1024;
constexpr std::size_t MAX_INITIAL_SLOTS = 256;

}  // namespace

void Reassembler::Pending::reset(std::uint16_t new_count) {
  count = new_count;
  received = 0;
  in_order = true;
  bytes.clear();
  slots.clear();
  filled.assign((static_cast<std::size_t>(new_count) + 63) / 64, 0);
}

Bytes Reassembler::Pending::join() {
  if (in_order) return std::move(bytes);
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.index < b.index; });
  Bytes out(bytes.size());
  std::size_t pos = 0;
  for (const Slot& s : slots) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(s.offset), s.length,
                out.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += s.length;
  }
  return out;
}

static std::size_t footprint(const std::vector<std::uint8_t>& b) { return b.capacity(); }

template <class P>
static std::size_t pending_footprint(const P& p) {
  return p.bytes.capacity() + p.slots.capacity() * sizeof(typename decltype(p.slots)::value_type) +
         p.filled.capacity() * sizeof(std::uint64_t);
}

std::optional<std::uint16_t> Reassembler::received(std::uint32_t id) const {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  return it->second.received;
}

void Reassembler::store_completed(std::uint32_t id, Bytes bytes) {
  auto [it, inserted] = completed_.try_emplace(id);
  if (!inserted) held_bytes_ -= footprint(it->second);
  it->second = std::move(bytes);
  held_bytes_ += footprint(it->second);
}

void Reassembler::erase_pending(std::map<std::uint32_t, Pending>::iterator it) {
  held_bytes_ -= pending_footprint(it->second);
  pending_.erase(it);
}

void Reassembler::enforce_limits() {
  while (pending_.size() > MAX_PENDING) erase_pending(pending_.begin());
  while (held_bytes_ > byte_cap_ && !pending_.empty()) erase_pending(pending_.begin());
}

std::vector<Bytes> Reassembler::insert(std::uint32_t id, std::uint16_t index, std::uint16_t count,
                                       ByteView data) {
  if (index >= count) return {};
  if (!max_seen_ || *max_seen_ < id) max_seen_ = id;
  if (next_expected_ && id < *next_expected_) return {};

  if (count == 1) {
    store_completed(id, Bytes(data.begin(), data.end()));
  } else {
    auto [it, inserted] = pending_.try_emplace(id);
    Pending& p = it->second;
    std::size_t before = inserted ? 0 : pending_footprint(p);
    if (inserted || p.count != count) p.reset(count);
    if (!p.has(index)) {
      if (p.bytes.capacity() == 0) {
        p.bytes.reserve(std::min(static_cast<std::size_t>(count) * data.size(), MAX_INITIAL_RESERVE));
        p.slots.reserve(std::min<std::size_t>(count, MAX_INITIAL_SLOTS));
      }
      if (!p.slots.empty() && index < p.slots.back().index) p.in_order = false;
      p.slots.push_back({index, p.bytes.size(), data.size()});
      p.bytes.insert(p.bytes.end(), data.begin(), data.end());
      p.filled[index >> 6] |= std::uint64_t{1} << (index & 63);
      ++p.received;
    }
    held_bytes_ += pending_footprint(p);
    held_bytes_ -= before;
    if (p.received == p.count) {
      // Counted off before join(), which may move the bytes out of the entry.
      held_bytes_ -= pending_footprint(p);
      Bytes whole = p.join();
      pending_.erase(it);
      store_completed(id, std::move(whole));
    }
  }
  enforce_limits();
  return drain();
}

std::vector<Bytes> Reassembler::drain() {
  std::vector<Bytes> out;
  if (!next_expected_) {
    if (completed_.empty()) return out;
    next_expected_ = completed_.begin()->first;
  }
  std::uint32_t next = *next_expected_;
  if (!completed_.empty() && !completed_.contains(next) && completed_.size() > JUMP_BACKLOG) {
    std::uint32_t smallest = completed_.begin()->first;
    skipped_ += smallest - next;
    next = smallest;
  }
  for (auto it = completed_.find(next); it != completed_.end(); it = completed_.find(next)) {
    held_bytes_ -= footprint(it->second);
    out.push_back(std::move(it->second));
    completed_.erase(it);
    ++next;  // wraps at 2^32
  }
  next_expected_ = next;
  for (auto it = pending_.begin(); it != pending_.end() && it->first < next;) {
    auto victim = it++;
    erase_pending(victim);
  }
  return out;
}

std::vector<Bytes> Reassembler::skip_gap() {
  if (!has_gap()) return {};
  std::uint32_t smallest = completed_.begin()->first;
  skipped_ += smallest - *next_expected_;
  next_expected_ = smallest;
  return drain();
}

bool Reassembler::has_gap() const {
  return next_expected_ && !completed_.empty() && !completed_.contains(*next_expected_);
}

namespace {

// The indexes of a pending message's empty slots, ascending.
template <class P>
std::vector<std::uint16_t> empty_slots(const P& p) {
  std::vector<std::uint16_t> out(p.count - p.received);
  // A word of the bitmap at a time: a peer may announce 65535 fragments, and
  // this runs on every tick.
  std::uint16_t* at = out.data();
  for (std::size_t w = 0; w < p.filled.size(); ++w) {
    std::uint64_t gaps = ~p.filled[w];
    const std::size_t base = w * 64;
    if (base + 64 > p.count) gaps &= (std::uint64_t{1} << (p.count - base)) - 1;
    for (; gaps; gaps &= gaps - 1) *at++ = static_cast<std::uint16_t>(base + static_cast<std::size_t>(std::countr_zero(gaps)));
  }
  return out;
}

}  // namespace

std::optional<MissingEntry> Reassembler::missing_last() const {
  if (!max_seen_) return std::nullopt;
  auto it = pending_.find(*max_seen_);
  if (it == pending_.end() || it->second.received == it->second.count) return std::nullopt;
  return MissingEntry{*max_seen_, empty_slots(it->second)};
}

std::vector<MissingEntry> Reassembler::missing() const {
  std::vector<MissingEntry> out;
  if (!max_seen_) return out;
  std::uint32_t start;
  if (next_expected_) {
    start = *next_expected_;
  } else if (!pending_.empty()) {
    start = pending_.begin()->first;
  } else {
    return out;
  }
  constexpr auto top = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t window_end = start > top - MISSING_WINDOW ? top : start + MISSING_WINDOW;
  std::uint32_t end = std::min(window_end, *max_seen_);
  for (std::uint32_t id = start; id < end && out.size() < MAX_MISSING_ENTRIES; ++id) {
    if (completed_.contains(id)) continue;
    auto it = pending_.find(id);
    if (it == pending_.end()) {
      out.push_back({id, {}});
      continue;
    }
    const Pending& p = it->second;
    if (p.received == p.count) continue;
    out.push_back({id, empty_slots(p)});
  }
  return out;
}

}  // namespace qvl::tosk
