#pragma once
// The interfaces discovery sends from, chosen among the PC's IPv4 addresses
// (platform/netif.hpp lists them).

#include <vector>

#include "platform/netif.hpp"
#include "zovid/ipv4.hpp"

namespace qvl::zovid {

struct LocalInterface {
  platform::Ipv4Bytes address{};
  platform::Ipv4Bytes broadcast{};
  bool operator==(const LocalInterface&) const = default;
};

// The (address, broadcast) pairs that discovery sends from: addresses that
// have a broadcast address and whose first octet is not 127. A failed
// enumeration gives the empty list.
std::vector<LocalInterface> local_ipv4_interfaces();
std::vector<LocalInterface> local_ipv4_interfaces(const std::vector<platform::Ipv4InterfaceAddress>& all);

}  // namespace qvl::zovid
