#include "zovid/netif.hpp"

namespace qvl::zovid {

Ipv4Octets directed_broadcast(const Ipv4Octets& address, const Ipv4Octets& netmask) {
  Ipv4Octets out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(address[i] | static_cast<std::uint8_t>(~netmask[i]));
  }
  return out;
}

std::vector<LocalInterface> local_ipv4_interfaces(const std::vector<Ipv4InterfaceAddress>& all) {
  std::vector<LocalInterface> out;
  for (const auto& a : all) {
    if (!a.broadcast || a.address[0] == 127) continue;
    out.push_back({a.address, *a.broadcast});
  }
  return out;
}

std::vector<LocalInterface> local_ipv4_interfaces() {
  std::error_code ec;
  auto all = list_ipv4_addresses(ec);
  if (ec) return {};
  return local_ipv4_interfaces(all);
}

}  // namespace qvl::zovid
