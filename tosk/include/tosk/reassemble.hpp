// Rebuilds the controller's screen-stream messages from VideoFragments that
// may arrive out of order, twice or not at all, and hands whole messages out
// strictly in id order. Single owner (the receive loop); no clock, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tosk/message.hpp"

namespace qvl::tosk {

inline constexpr std::size_t MAX_PENDING = 256;
inline constexpr std::size_t JUMP_BACKLOG = 30;
inline constexpr std::uint32_t MISSING_WINDOW = 1024;
inline constexpr std::size_t MAX_MISSING_ENTRIES = 8;
// Bytes the reassembler may hold in pending and completed messages together;
// past it the pending message with the smallest id goes first.
inline constexpr std::size_t REASSEMBLER_BYTE_CAP = 64u * 1024 * 1024;

struct MissingEntry {
  std::uint32_t id = 0;
  // Empty: the whole message is missing.
  std::vector<std::uint16_t> indexes;
  bool operator==(const MissingEntry&) const = default;
};

class Reassembler {
 public:
  explicit Reassembler(std::size_t byte_cap = REASSEMBLER_BYTE_CAP) : byte_cap_(byte_cap) {}

  // Takes one fragment; returns the messages that became deliverable, in
  // ascending id order (often none).
  std::vector<Bytes> insert(std::uint32_t id, std::uint16_t index, std::uint16_t count, ByteView data);
  // Hands out whatever is deliverable.
  std::vector<Bytes> drain();
  // Gives up on the ids between next_expected and the oldest completed message.
  std::vector<Bytes> skip_gap();
  // The next message is missing while a later one is already complete.
  bool has_gap() const;
  // At most 8 entries of what is missing below max_seen, examining at most
  // 1024 ids.
  std::vector<MissingEntry> missing() const;
  // What is missing of max_seen's message, which missing() never lists: the
  // fragments not yet come of it, or nothing when it is whole or handed out.
  std::optional<MissingEntry> missing_last() const;

  std::optional<std::uint32_t> next_expected() const { return next_expected_; }
  std::optional<std::uint32_t> max_seen() const { return max_seen_; }
  std::uint64_t skipped() const { return skipped_; }
  std::size_t pending_count() const { return pending_.size(); }
  std::size_t completed_count() const { return completed_.size(); }
  // Bytes currently held (buffer capacity of pending messages plus completed).
  std::size_t held_bytes() const { return held_bytes_; }
  // Filled slots of a pending message, or nothing when the id is not pending.
  std::optional<std::uint16_t> received(std::uint32_t id) const;

 private:
  // Fragments of one message, kept sparse: the bytes in arrival order in one
  // buffer, one descriptor per arrived fragment and a bit per slot, so a large
  // announced count costs bits, not buffers.
  struct Pending {
    struct Slot {
      std::uint16_t index;
      std::size_t offset;
      std::size_t length;
    };
    std::uint16_t count = 0;
    std::uint16_t received = 0;
    bool in_order = true;  // slots arrived in ascending index order
    Bytes bytes;
    std::vector<Slot> slots;
    std::vector<std::uint64_t> filled;

    void reset(std::uint16_t new_count);
    bool has(std::uint16_t index) const { return (filled[index >> 6] >> (index & 63)) & 1u; }
    Bytes join();
  };

  void store_completed(std::uint32_t id, Bytes bytes);
  void erase_pending(std::map<std::uint32_t, Pending>::iterator it);
  void enforce_limits();

  std::size_t byte_cap_;
  std::optional<std::uint32_t> next_expected_;
  std::optional<std::uint32_t> max_seen_;
  std::map<std::uint32_t, Pending> pending_;
  std::map<std::uint32_t, Bytes> completed_;
  std::uint64_t skipped_ = 0;
  std::size_t held_bytes_ = 0;
};

}  // namespace qvl::tosk
