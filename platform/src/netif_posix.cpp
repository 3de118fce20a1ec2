/*
 * Walks the list from getifaddrs and turns its IPv4 entries into Ipv4InterfaceAddress values. An
 * interface with several IPv4 addresses yields one value for each. The strings and octets are
 * copied out, so the list can be freed before returning.
 */
#include "platform/netif.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace qvl::platform {
namespace {

Ipv4Bytes octets_of(const sockaddr* sa) {
  Ipv4Bytes out{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  std::memcpy(out.data(), &in->sin_addr.s_addr, 4);  // network order = first octet first
  return out;
}

}  // namespace

std::vector<Ipv4InterfaceAddress> list_ipv4_addresses(std::error_code& ec) {
  ec.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    ec = std::error_code(errno, std::system_category());
    return {};
  }
  std::vector<Ipv4InterfaceAddress> out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    Ipv4InterfaceAddress a;
    a.interface_name = i->ifa_name ? i->ifa_name : "";
    a.address = octets_of(i->ifa_addr);
    if (i->ifa_netmask != nullptr) a.netmask = octets_of(i->ifa_netmask);
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    // Needs the netmask set above, since the broadcast is computed from it rather than read from
    // the entry.
    if ((i->ifa_flags & IFF_BROADCAST) != 0 && !a.loopback) {
      a.broadcast = directed_broadcast(a.address, a.netmask);
    }
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace qvl::platform
