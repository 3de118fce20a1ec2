/*
 * Asks GetAdaptersAddresses for the adapters and turns their IPv4 unicast addresses into
 * Ipv4InterfaceAddress values, one for each address. The adapter list and all it points to live in
 * one buffer, so names and octets are copied out before it goes.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>

#include "platform/netif.hpp"
#include "platform/text.hpp"

namespace qvl::platform {
namespace {

Ipv4Bytes mask_of_prefix(unsigned prefix) {
  Ipv4Bytes out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The part of the prefix that falls in this octet, 0 to 8 bits. A prefix of 20 gives 8, 8, 4
    // and 0, so the mask is 255.255.240.0.
    const unsigned bits = prefix >= 8 * (i + 1) ? 8 : (prefix > 8 * i ? prefix - 8 * i : 0);
    out[i] = static_cast<std::uint8_t>(bits == 0 ? 0 : (0xFF << (8 - bits)) & 0xFF);
  }
  return out;
}

}  // namespace

std::vector<Ipv4InterfaceAddress> list_ipv4_addresses(std::error_code& ec) {
  ec.clear();
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; try a few times.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // When the buffer is too small, the call stores the size it needs in size, and the next round
    // allocates that much.
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Having no addresses is an empty list, not an error, so ec stays clear.
  if (rc == ERROR_NO_DATA) return {};
  if (rc != NO_ERROR) {
    ec = std::error_code(static_cast<int>(rc), std::system_category());
    return {};
  }
  std::vector<Ipv4InterfaceAddress> out;
  for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); ad != nullptr; ad = ad->Next) {
    const bool loopback = ad->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // Windows gives no broadcast flag here, so the adapter's type decides.
    const bool point_to_point = ad->IfType == IF_TYPE_PPP || ad->IfType == IF_TYPE_TUNNEL;
    for (auto* u = ad->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      Ipv4InterfaceAddress a;
      a.interface_name = ad->FriendlyName ? narrow_utf8(ad->FriendlyName) : std::string();
      std::memcpy(a.address.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
      a.netmask = mask_of_prefix(u->OnLinkPrefixLength);
      a.up = ad->OperStatus == IfOperStatusUp;
      a.loopback = loopback;
      if (!loopback && !point_to_point) a.broadcast = directed_broadcast(a.address, a.netmask);
      out.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace qvl::platform
