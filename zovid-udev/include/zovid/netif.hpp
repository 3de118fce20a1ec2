#pragma once
// The PC's IPv4 interface addresses, from the platform's enumeration
// (getifaddrs on POSIX, GetAdaptersAddresses on Windows).

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zovid/ipv4.hpp"

namespace qvl::zovid {

struct Ipv4InterfaceAddress {
  std::string interface_name;
  Ipv4Octets address{};
  Ipv4Octets netmask{};
  // The subnet's directed broadcast (host bits all 1), when the interface
  // is of a kind that broadcasts (not loopback, not point-to-point).
  std::optional<Ipv4Octets> broadcast;
  bool up = false;
  bool loopback = false;
};

// Every IPv4 address of every interface, in the platform's order. On failure
// sets `ec` and returns an empty list.
std::vector<Ipv4InterfaceAddress> list_ipv4_addresses(std::error_code& ec);

// The directed broadcast of `address` within `netmask`.
Ipv4Octets directed_broadcast(const Ipv4Octets& address, const Ipv4Octets& netmask);

struct LocalInterface {
  Ipv4Octets address{};
  Ipv4Octets broadcast{};
  bool operator==(const LocalInterface&) const = default;
};

// The (address, broadcast) pairs that discovery sends from: addresses that
// have a broadcast address and whose first octet is not 127. A failed
// enumeration gives the empty list.
std::vector<LocalInterface> local_ipv4_interfaces();
std::vector<LocalInterface> local_ipv4_interfaces(const std::vector<Ipv4InterfaceAddress>& all);

}  // namespace qvl::zovid
