#include "tosk/device_info.hpp"

#include "tosk/frame.hpp"

namespace qvl::tosk {

std::string serialize_device_info(const DeviceInfo& info) {
  std::string out = "{\"device_name\":";
  out += json_string(info.device_name);
  out += ",\"width\":";
  out += std::to_string(info.width);
  out += ",\"height\":";
  out += std::to_string(info.height);
  out += ",\"codec\":";
  out += json_string(info.codec);
  out += '}';
  return out;
}

}  // namespace qvl::tosk
