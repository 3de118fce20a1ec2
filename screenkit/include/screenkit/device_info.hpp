// The record that connect_device answers, the same for both device plug-ins.
#pragma once

#include <cstdint>
#include <string>

namespace qvl::screenkit {

struct DeviceInfo {
  std::string device_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string codec;
  bool operator==(const DeviceInfo&) const = default;
};

// {"device_name":text,"width":n,"height":n,"codec":text}, no blanks.
std::string serialize_device_info(const DeviceInfo& info);

}  // namespace qvl::screenkit
