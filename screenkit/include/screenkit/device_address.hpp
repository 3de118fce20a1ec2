#pragma once
// The port of a device's address ("host:port"), as both device plug-ins
// read it from connect_device's serial.

#include "toolkit/port_text.hpp"

namespace qvl::screenkit {

using toolkit::parse_port_text;

}  // namespace qvl::screenkit
