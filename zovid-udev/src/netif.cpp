/*
 * Picks the IPv4 interfaces that have a broadcast address and are not in 127.x.x.x, from a given
 * list or from the system's.
 */
#include "zovid/netif.hpp"

namespace qvl::zovid {

std::vector<LocalInterface> local_ipv4_interfaces(const std::vector<platform::Ipv4InterfaceAddress>& all) {
  std::vector<LocalInterface> out;
  for (const auto& a : all) {
    if (!a.broadcast || a.address[0] == 127) continue;
    out.push_back({a.address, *a.broadcast});
  }
  return out;
}

std::vector<LocalInterface> local_ipv4_interfaces() {
  std::error_code ec;
  auto all = platform::list_ipv4_addresses(ec);
  // To the caller a failed listing looks like no interfaces.
  if (ec) return {};
  return local_ipv4_interfaces(all);
}

}  // namespace qvl::zovid
