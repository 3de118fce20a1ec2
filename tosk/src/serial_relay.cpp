#include "tosk/serial_relay.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/socket.hpp"
#include "platform/os_error.hpp"
#include "runtime/deadline.hpp"
#include "runtime/socket_io.hpp"
#include "tosk/link_socket.hpp"

namespace qvl::tosk {
namespace {

using asio::ip::udp;

constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

using runtime::would_block;

bool same_ip(const udp::endpoint& a, const udp::endpoint& b) { return a.address() == b.address(); }

}  // namespace

// ---- what one datagram means ----

OpenReply classify_open_reply(std::span<const std::uint8_t> datagram, const udp::endpoint& from,
                              const udp::endpoint& target) {
  if (!same_ip(from, target)) return OpenRetry{};
  auto message = decode_tosk_message(datagram);
  if (!message) return OpenRetry{};
  const auto* result = std::get_if<SerialOpenResult>(&*message);
  if (!result) return OpenRetry{};
  if (result->status != 0) return OpenRefused{result->message};
  return OpenAccepted{};
}

ReaderInput classify_serial_input(std::span<const std::uint8_t> datagram, const udp::endpoint& from,
                                  const udp::endpoint& target) {
  if (!same_ip(from, target)) return ReaderSkip{};
  auto message = decode_tosk_message(datagram);
  if (!message) return ReaderSkip{};
  if (auto* data = std::get_if<SerialData>(&*message)) return ReaderData{std::move(data->data)};
  if (auto* result = std::get_if<SerialOpenResult>(&*message); result && result->status != 0) {
    return ReaderError{std::move(result->message)};
  }
  return ReaderSkip{};
}

// ---- the socket ----

RelaySocket::RelaySocket(asio::any_io_executor ex) : strand_(asio::make_strand(std::move(ex))), socket_(strand_) {}

RelaySocket::~RelaySocket() {
  std::error_code ignored;
  socket_.close(ignored);
}

std::variant<std::shared_ptr<RelaySocket>, std::error_code> RelaySocket::open(asio::any_io_executor ex,
                                                                              int receive_buffer) {
  auto sock = std::make_shared<RelaySocket>(std::move(ex));
  auto& s = sock->socket_;
  std::error_code ec;
  if (s.open(udp::v4(), ec); ec) return ec;
  platform::disable_udp_connection_reset(s);
  if (s.non_blocking(true, ec); ec) return ec;
  if (s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) return ec;
  if (receive_buffer > 0) {
    std::error_code refused;
    s.set_option(asio::socket_base::receive_buffer_size(receive_buffer), refused);
  }
  return sock;
}

asio::awaitable<std::error_code> RelaySocket::send_to(std::span<const std::uint8_t> datagram, udp::endpoint to,
                                                      const runtime::AbortToken* abort) {
  co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
  if (abort && abort->aborted()) co_return asio::error::operation_aborted;
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(datagram.data(), datagram.size()), to, as_tuple);
  (void)n;
  co_return ec;
}

asio::awaitable<std::error_code> RelaySocket::send_ready(std::span<const std::uint8_t> datagram, udp::endpoint to) {
  auto try_send = [this, datagram, to] { return try_send_to(datagram, to); };
  co_return co_await runtime::send_ready(socket_, try_send);
}

std::error_code RelaySocket::try_send_to(std::span<const std::uint8_t> datagram, const udp::endpoint& to) {
  std::error_code ec;
  socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ec);
  return ec;
}

std::size_t RelaySocket::try_receive(std::span<std::uint8_t> buffer, udp::endpoint& from, std::error_code& ec) {
  return socket_.receive_from(asio::buffer(buffer.data(), buffer.size()), from, 0, ec);
}

// ---- the handshake and the keep-alive ----

asio::awaitable<RelayOpenOutcome> open_relay(std::shared_ptr<RelaySocket> sock, udp::endpoint target, Bytes request,
                                             const runtime::Clock& clock) {
  auto& socket = sock->socket();
  std::vector<std::uint8_t> buffer(RELAY_RECV_BUFFER);
  for (int attempt = 1; attempt <= SERIAL_OPEN_TRIES; ++attempt) {
    auto [send_ec, sent] = co_await socket.async_send_to(asio::buffer(request), target, as_tuple);
    (void)sent;
    if (send_ec) co_return RelayFailed{platform::os_error_text(send_ec)};
    // A wake-up that finds nothing to read keeps waiting for the rest of the
    // try's time.
    const auto deadline = clock.now() + SERIAL_OPEN_WAIT;
    udp::endpoint from;
    std::error_code ec;
    std::size_t n = 0;
    bool arrived = false;
    while (!arrived) {
      if (!co_await runtime::wait_readable(socket, deadline, clock)) break;
      n = sock->try_receive(buffer, from, ec);
      arrived = !would_block(ec);
    }
    if (!arrived) continue;
    if (ec) co_return RelayFailed{platform::os_error_text(ec)};
    auto reply = classify_open_reply(ByteView(buffer.data(), n), from, target);
    if (std::holds_alternative<OpenAccepted>(reply)) co_return RelayOpened{};
    if (auto* refused = std::get_if<OpenRefused>(&reply)) co_return RelayRefused{std::move(refused->message)};
  }
  co_return RelayNoAnswer{};
}

asio::awaitable<void> relay_keepalive(std::shared_ptr<RelaySocket> sock, udp::endpoint target,
                                      runtime::Clock::duration interval, runtime::AbortToken abort,
                                      const runtime::Clock& clock) {
  const Bytes beat = encode_tosk_message(Heartbeat{});
  runtime::Timer timer(co_await asio::this_coro::executor, clock);
  for (;;) {
    timer.expires_after(interval);
    if (co_await timer.wait()) co_return;  // aborted
    if (co_await sock->send_to(ByteView(beat), target, &abort)) co_return;
  }
}

}  // namespace qvl::tosk
