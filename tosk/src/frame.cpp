/*
 * Sorts incoming video messages by the type bits after their start code, holding configuration
 * back until a picture arrives. Types 7 and 8 collect in the cache; the next type 1 or 5 message
 * empties it into one config frame and follows as a frame of its own. Other messages yield an
 * empty result.
 */
#include "tosk/frame.hpp"

namespace qvl::tosk {

void ConfigCache::append(ByteView message) {
  if (message.size() > cap_) return;
  // Evicts whole messages, oldest first: with a cap of 100 and lengths 40 and 50, adding 30 drops
  // the 40. The size check above ensures the loop ends.
  std::size_t drop = 0;
  std::size_t drop_count = 0;
  while (bytes_.size() - drop + message.size() > cap_) drop += lengths_[drop_count++];
  if (drop_count > 0) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    lengths_.erase(lengths_.begin(), lengths_.begin() + static_cast<std::ptrdiff_t>(drop_count));
  }
  bytes_.insert(bytes_.end(), message.begin(), message.end());
  lengths_.push_back(message.size());
}

Bytes ConfigCache::take() {
  lengths_.clear();
  Bytes out = std::move(bytes_);
  bytes_.clear();
  return out;
}

std::optional<std::size_t> nal_offset(ByteView m) {
  if (m.size() <= 3) return std::nullopt;
  std::size_t offset;
  if (m[0] == 0 && m[1] == 0 && m[2] == 1) {
    offset = 3;
  } else if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 1) {
    offset = 4;
  } else {
    return std::nullopt;
  }
  if (offset >= m.size()) return std::nullopt;
  return offset;
}

SortedFrame FrameSorter::sort(Bytes message) {
  SortedFrame out;
  auto offset = nal_offset(message);
  if (!offset) return out;
  const unsigned type = message[*offset] & 0x1F;
  if (type == 7 || type == 8) {
    config_cache.append(message);
    return out;
  }
  if (type != 5 && type != 1) return out;
  if (!config_cache.empty()) {
    // Config reuses the previous picture's number: at counter 4 it carries 4 and the new picture
    // 5.
    out.config = screenkit::VideoFrame{config_cache.take(), frame_counter, true, false};
  }
  ++frame_counter;
  const bool key = type == 5;
  out.frame = screenkit::VideoFrame{std::move(message), frame_counter, false, key};
  out.result = key ? FrameResult::Keyframe : FrameResult::Plain;
  return out;
}

}  // namespace qvl::tosk
