#pragma once
// The one IPv4 address type of the tree: what the interface enumeration
// reports and what discovery parses, sends to and prints.

#include <array>
#include <cstdint>

namespace qvl::platform {

// An IPv4 address, first octet first.
using Ipv4Bytes = std::array<std::uint8_t, 4>;

}  // namespace qvl::platform
