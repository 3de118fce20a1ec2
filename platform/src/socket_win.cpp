#include <winsock2.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include "platform/socket.hpp"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace qvl::platform {

std::error_code set_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& k) {
  tcp_keepalive vals{};
  vals.onoff = 1;
  vals.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(k.idle).count());
  vals.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(k.interval).count());
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned, nullptr,
               nullptr) != 0) {
    return {WSAGetLastError(), std::system_category()};
  }
#ifdef TCP_KEEPCNT
  // Windows 10 1703 and later; older systems keep their fixed count.
  DWORD count = static_cast<DWORD>(k.count);
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count), sizeof count);
#endif
  return {};
}

std::error_code disable_udp_connection_reset(asio::ip::udp::socket& socket) {
  BOOL report = FALSE;
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
               nullptr) != 0) {
    return {WSAGetLastError(), std::system_category()};
  }
  return {};
}

}  // namespace qvl::platform
