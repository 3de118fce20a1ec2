// The device connection's UDP socket, shared by the receive loop, the
// heartbeat task and the commands. Every operation on it runs on its own
// strand; a send from another task hops onto the strand first, so sends and
// reads never touch the socket object concurrently.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "runtime/task.hpp"
#include "toolkit/result.hpp"
#include "tosk/message.hpp"

namespace qvl::tosk {

// Receive buffer size the link asks the system for.
inline constexpr int SOCKET_RECEIVE_BUFFER = 1 << 20;
// One reused buffer per reader: large enough for any UDP datagram, so none is
// ever cut short.
inline constexpr std::size_t RECV_BUFFER_SIZE = 64 * 1024;

class LinkSocket {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // An IPv4 UDP socket on its own strand of `ex`, non-blocking, bound to
  // 0.0.0.0 port 0 and connected to `device`. The error is the system's text.
  static toolkit::Result<std::shared_ptr<LinkSocket>> open(asio::any_io_executor ex,
                                                           const asio::ip::udp::endpoint& device);

  explicit LinkSocket(asio::any_io_executor ex);
  ~LinkSocket();
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  const Strand& strand() const { return strand_; }
  // Only on the strand.
  asio::ip::udp::socket& socket() { return socket_; }

  // Sends one whole datagram, from any task. With an abort token, nothing
  // leaves once the token's task has been aborted: the check and the send
  // happen together on the strand.
  asio::awaitable<std::error_code> send(ByteView datagram, const runtime::AbortToken* abort = nullptr);
  asio::awaitable<std::error_code> send(const ToskMessage& message, const runtime::AbortToken* abort = nullptr);

  // One datagram if one is waiting, without blocking (would_block when none).
  // Only on the strand.
  std::size_t try_receive(std::span<std::uint8_t> buffer, std::error_code& ec);

 private:
  Strand strand_;
  asio::ip::udp::socket socket_;
};

}  // namespace qvl::tosk
