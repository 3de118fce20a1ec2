#include "tosk/device_info.hpp"

#include "toolkit/json_write.hpp"

namespace qvl::tosk {

std::string serialize_device_info(const DeviceInfo& info) {
  std::string out = "{\"device_name\":";
  toolkit::write_string(out, info.device_name);
  out += ",\"width\":";
  toolkit::write_int(out, info.width);
  out += ",\"height\":";
  toolkit::write_int(out, info.height);
  out += ",\"codec\":";
  toolkit::write_string(out, info.codec);
  out += '}';
  return out;
}

}  // namespace qvl::tosk
