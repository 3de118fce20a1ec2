// Sorting of whole screen-stream messages (H.264 in start-code form) into the
// video frames that go to the front end (screenkit/video_frame.hpp). Pure:
// the async hand-over into the video queue lives in client.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "screenkit/video_frame.hpp"
#include "tosk/message.hpp"

namespace qvl::tosk {

// Parameter sets kept while no frame follows them; past this the oldest
// cached messages make room for newer ones.
inline constexpr std::size_t CONFIG_CACHE_CAP = 64 * 1024;

// Parameter-set messages (SPS/PPS) received since the last forwarded frame,
// whole and in arrival order, bounded by CONFIG_CACHE_CAP.
class ConfigCache {
 public:
  explicit ConfigCache(std::size_t cap = CONFIG_CACHE_CAP) : cap_(cap) {}
  // Appends one message. When it would pass the cap, the oldest messages are
  // dropped until it fits; a message larger than the cap alone is dropped.
  void append(ByteView message);
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  // The joined messages; leaves the cache empty.
  Bytes take();

 private:
  std::size_t cap_;
  Bytes bytes_;
  std::vector<std::size_t> lengths_;
};

enum class FrameResult { Plain, Keyframe, QueueClosed };

// What one message turns into: nothing, a parameter-set block followed by a
// frame, or a frame alone.
struct SortedFrame {
  std::optional<screenkit::VideoFrame> config;
  std::optional<screenkit::VideoFrame> frame;
  // Result once everything here is queued.
  FrameResult result = FrameResult::Plain;
};

// The frame-sorting state owned by the receive loop.
struct FrameSorter {
  ConfigCache config_cache;
  std::uint64_t frame_counter = 0;

  SortedFrame sort(Bytes message);
};

// Offset of the NAL unit behind the message's leading start code, or nothing
// when the message has no usable start code.
std::optional<std::size_t> nal_offset(ByteView message);

}  // namespace qvl::tosk
