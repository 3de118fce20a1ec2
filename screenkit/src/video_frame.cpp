#include "screenkit/video_frame.hpp"

#include "toolkit/base64.hpp"
#include "toolkit/json_write.hpp"

namespace qvl::screenkit {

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

}  // namespace qvl::screenkit
