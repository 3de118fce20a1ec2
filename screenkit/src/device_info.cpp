#include "screenkit/device_info.hpp"

#include "toolkit/json_write.hpp"

namespace qvl::screenkit {

std::string serialize_device_info(const DeviceInfo& info) {
  std::string out;
  toolkit::JsonObject o(out);
  o.text("device_name", info.device_name).integer("width", info.width).integer("height", info.height);
  o.text("codec", info.codec).close();
  return out;
}

}  // namespace qvl::screenkit
