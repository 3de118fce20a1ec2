#include "tosk/frame.hpp"

#include "toolkit/base64.hpp"
#include "toolkit/json_write.hpp"

namespace qvl::tosk {

void ConfigCache::append(ByteView message) {
  if (message.size() > cap_) return;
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
    out.config = VideoFrame{config_cache.take(), frame_counter, true, false};
  }
  ++frame_counter;
  const bool key = type == 5;
  out.frame = VideoFrame{std::move(message), frame_counter, false, key};
  out.result = key ? FrameResult::Keyframe : FrameResult::Plain;
  return out;
}

std::string video_frame_json(const VideoFrame& frame) {
  std::string out;
  out.reserve(64 + (frame.data.size() + 2) / 3 * 4);
  toolkit::JsonObject o(out);
  o.integer("pts", frame.pts).boolean("is_config", frame.is_config).boolean("keyframe", frame.keyframe);
  // base64 needs no escapes: written straight between the quotes
  o.key("data").push_back('"');
  toolkit::base64_encode_into(frame.data, out);
  out.push_back('"');
  o.close();
  return out;
}

std::string video_ended_json(const std::string& logcat) {
  std::string out;
  toolkit::JsonObject(out).text("logcat", logcat).close();
  return out;
}

}  // namespace qvl::tosk
