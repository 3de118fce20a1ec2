/*
 * Works out a subnet's directed broadcast, octet by octet.
 */
#include "platform/netif.hpp"

namespace qvl::platform {

Ipv4Bytes directed_broadcast(const Ipv4Bytes& address, const Ipv4Bytes& netmask) {
  Ipv4Bytes out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(address[i] | static_cast<std::uint8_t>(~netmask[i]));
  }
  return out;
}

}  // namespace qvl::platform
