/*
 * Hides system calls that differ between Windows and POSIX behind common functions. The two socket
 * functions work on the native handle and return the system's error code, which is empty on
 * success.
 */
#include "zovid/platform.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qvl::zovid {

std::uint32_t current_process_id() {
#ifdef _WIN32
  return static_cast<std::uint32_t>(GetCurrentProcessId());
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

std::error_code set_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& k) {
#ifdef _WIN32
  tcp_keepalive vals{};
  vals.onoff = 1;
  // SIO_KEEPALIVE_VALS takes milliseconds, so an idle time of 10 s is passed as 10000.
  vals.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(k.idle).count());
  vals.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(k.interval).count());
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0,
               &returned, nullptr, nullptr) != 0) {
    return {WSAGetLastError(), std::system_category()};
  }
#ifdef TCP_KEEPCNT
  // Windows 10 1703 and later; older systems keep their fixed count.
  DWORD count = static_cast<DWORD>(k.count);
  // The result is not checked: idle time and interval are already in force, and a system that
  // refuses the count still has keep-alive.
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT,
             reinterpret_cast<const char*>(&count), sizeof count);
#endif
  return {};
#else
  const int fd = socket.native_handle();
  const int on = 1;
  // The POSIX options take whole seconds and count() converts nothing, so idle and interval have
  // to be held in seconds.
  const int idle = static_cast<int>(k.idle.count());
  const int interval = static_cast<int>(k.interval.count());
  const int count = k.count;
  // The chain stops at the first option that fails, so errno still belongs to that call. Options
  // set before it stay set.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
#ifdef TCP_KEEPIDLE
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
#else
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle) != 0 ||
#endif
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
    return {errno, std::system_category()};
  }
  return {};
#endif
}

// On Windows an ICMP "port unreachable" for an earlier send makes a later receive fail with
// WSAECONNRESET. Switching the report off keeps one absent peer from disturbing the receives.
std::error_code disable_udp_connreset(asio::ip::udp::socket& socket) {
#ifdef _WIN32
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
  BOOL report = FALSE;
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0,
               &returned, nullptr, nullptr) != 0) {
    return {WSAGetLastError(), std::system_category()};
  }
  return {};
#else
  (void)socket;
  return {};
#endif
}

}  // namespace qvl::zovid
