#pragma once
// The WLAN profile document that set_profile registers: the platform's
// profile schema, one network, LF line ends, no line end after the last tag.

#include <string>

#include "wlan/wlan.hpp"

namespace qvl::wlan {

// Pure; the profile's name is the network's SSID. Secured (key block,
// authentication and encryption words from the kinds) when `auth_kinds` has
// two entries or more and the last is not None; otherwise "shared" or
// "open" (by `secured`) with "none".
std::string profile_xml(const WlanNetwork& network);

}  // namespace qvl::wlan
