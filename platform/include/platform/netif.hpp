#pragma once
// The PC's IPv4 interface addresses, from the system's enumeration
// (getifaddrs on POSIX, GetAdaptersAddresses on Windows).

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ipv4.hpp"

namespace qvl::platform {

struct Ipv4InterfaceAddress {
  std::string interface_name;
  Ipv4Bytes address{};
  Ipv4Bytes netmask{};
  // The subnet's directed broadcast (host bits all 1), when the interface
  // is of a kind that broadcasts (not loopback, not point-to-point).
  std::optional<Ipv4Bytes> broadcast;
  bool up = false;
  bool loopback = false;
};

// Every IPv4 address of every interface, in the system's order. On failure
// sets `ec` and returns an empty list.
std::vector<Ipv4InterfaceAddress> list_ipv4_addresses(std::error_code& ec);

// The directed broadcast of `address` within `netmask`.
Ipv4Bytes directed_broadcast(const Ipv4Bytes& address, const Ipv4Bytes& netmask);

}  // namespace qvl::platform
