/*
 * Wraps a UDP socket tied to one device. Setup happens in open, which returns the link only once
 * it is bound and connected; sends then go through the strand, while try_receive polls directly in
 * the caller.
 */
#include "tosk/link_socket.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/socket.hpp"
#include "platform/os_error.hpp"

namespace qvl::tosk {

LinkSocket::LinkSocket(asio::any_io_executor ex) : strand_(asio::make_strand(std::move(ex))), socket_(strand_) {}

LinkSocket::~LinkSocket() {
  std::error_code ignored;
  socket_.close(ignored);
}

toolkit::Result<std::shared_ptr<LinkSocket>> LinkSocket::open(asio::any_io_executor ex,
                                                              const asio::ip::udp::endpoint& device) {
  using toolkit::Error;
  auto link = std::make_shared<LinkSocket>(std::move(ex));
  auto& s = link->socket_;
  std::error_code ec;
  s.open(asio::ip::udp::v4(), ec);
  if (ec) return Error{platform::os_error_text(ec)};
  std::error_code refused;  // a smaller buffer is not an error
  s.set_option(asio::socket_base::receive_buffer_size(SOCKET_RECEIVE_BUFFER), refused);
  platform::disable_udp_connection_reset(s);
  // Lets try_receive return at once, with would_block in ec, when nothing is queued.
  if (s.non_blocking(true, ec); ec) return Error{platform::os_error_text(ec)};
  if (s.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) return Error{platform::os_error_text(ec)};
  // Connecting UDP sends nothing; it fixes the peer, so sends need no address and datagrams from
  // other senders are filtered out.
  if (s.connect(device, ec); ec) return Error{platform::os_error_text(ec)};
  return link;
}

asio::awaitable<std::error_code> LinkSocket::send(ByteView datagram, const runtime::AbortToken* abort) {
  co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
  // Checked after the hop to the strand, so an abort raised during that wait still stops the send.
  // Once async_send starts, the token is not read again.
  if (abort && abort->aborted()) co_return asio::error::operation_aborted;
  auto [ec, n] = co_await socket_.async_send(asio::buffer(datagram.data(), datagram.size()),
                                             asio::experimental::as_tuple(asio::use_awaitable));
  (void)n;
  co_return ec;
}

asio::awaitable<std::error_code> LinkSocket::send(const ToskMessage& message, const runtime::AbortToken* abort) {
  // Kept in this coroutine's frame so the bytes outlive the view given to the other overload.
  const Bytes datagram = encode_tosk_message(message);
  co_return co_await send(ByteView(datagram), abort);
}

std::size_t LinkSocket::try_receive(std::span<std::uint8_t> buffer, std::error_code& ec) {
  // An empty datagram also returns 0, so ec tells it from a failure.
  return socket_.receive(asio::buffer(buffer.data(), buffer.size()), 0, ec);
}

}  // namespace qvl::tosk
