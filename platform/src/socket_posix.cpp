#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket.hpp"

namespace qvl::platform {

std::error_code set_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& k) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle = static_cast<int>(k.idle.count());
  const int interval = static_cast<int>(k.interval.count());
  const int count = k.count;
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
}

// No such reports here.
std::error_code disable_udp_connection_reset(asio::ip::udp::socket&) { return {}; }

}  // namespace qvl::platform
