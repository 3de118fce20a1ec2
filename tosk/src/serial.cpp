#include "tosk/serial.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/os_error.hpp"
#include "runtime/text.hpp"
#include "runtime/wait.hpp"
#include "shell/app.hpp"
#include "tosk/frame.hpp"
#include "tosk/link_socket.hpp"
#include "tosk/message.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {
namespace {

using asio::ip::udp;

bool would_block(const std::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

bool same_ip(const udp::endpoint& a, const udp::endpoint& b) { return a.address() == b.address(); }

// SerialOpen tries on the socket's strand. Nothing once the channel is open.
asio::awaitable<std::optional<std::string>> open_handshake(std::shared_ptr<SerialSocket> sock, udp::endpoint target,
                                                           Bytes request) {
  auto& socket = sock->socket();
  std::vector<std::uint8_t> buffer(SERIAL_RECV_BUFFER);
  for (int attempt = 1; attempt <= SERIAL_OPEN_TRIES; ++attempt) {
    auto [send_ec, sent] = co_await socket.async_send_to(asio::buffer(request), target,
                                                         asio::experimental::as_tuple(asio::use_awaitable));
    (void)sent;
    if (send_ec) co_return runtime::os_error_text(send_ec);
    // A try ends with the first datagram that arrives, whatever it is; a
    // wake-up that finds nothing to read keeps waiting for the rest of it.
    const auto deadline = std::chrono::steady_clock::now() + SERIAL_OPEN_WAIT;
    udp::endpoint from;
    std::error_code ec;
    std::size_t n = 0;
    bool arrived = false;
    for (auto now = std::chrono::steady_clock::now(); !arrived && now < deadline;
         now = std::chrono::steady_clock::now()) {
      if (!co_await runtime::wait_readable(socket, deadline - now)) break;
      n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
      arrived = !would_block(ec);
    }
    if (!arrived) continue;
    if (ec) co_return runtime::os_error_text(ec);
    auto reply = classify_open_reply(ByteView(buffer.data(), n), from, target);
    if (std::holds_alternative<OpenAccepted>(reply)) co_return std::nullopt;
    if (auto* refused = std::get_if<OpenRefused>(&reply)) co_return runtime::fmt_text("server: {}", refused->message);
  }
  co_return std::string(SERIAL_OPEN_NO_ANSWER);
}

// SerialClose (waited for, error ignored), then the tasks aborted in order.
asio::awaitable<void> end_session(SerialSession& session) {
  const Bytes close = encode_tosk_message(SerialClose{});
  co_await session.socket->send_to(ByteView(close), session.target);
  for (auto& task : session.tasks) task.abort();
  session.tasks.clear();
}

}  // namespace

// ---- SerialSocket ----

SerialSocket::SerialSocket(asio::any_io_executor ex) : strand_(asio::make_strand(std::move(ex))), socket_(strand_) {}

SerialSocket::~SerialSocket() {
  std::error_code ignored;
  socket_.close(ignored);
}

std::variant<std::shared_ptr<SerialSocket>, std::string> SerialSocket::open(asio::any_io_executor ex) {
  auto sock = std::make_shared<SerialSocket>(std::move(ex));
  auto& s = sock->socket_;
  std::error_code ec;
  auto failed = [&] { return runtime::fmt_text("soket açılamadı: {}", runtime::os_error_text(ec)); };
  if (s.open(udp::v4(), ec); ec) return failed();
  disable_udp_connection_reset(s);
  if (s.non_blocking(true, ec); ec) return failed();
  if (s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) return failed();
  return sock;
}

asio::awaitable<std::error_code> SerialSocket::send_to(std::span<const std::uint8_t> datagram, udp::endpoint to,
                                                       const runtime::AbortToken* abort) {
  co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
  if (abort && abort->aborted()) co_return asio::error::operation_aborted;
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(datagram.data(), datagram.size()), to,
                                                asio::experimental::as_tuple(asio::use_awaitable));
  (void)n;
  co_return ec;
}

// ---- pure decisions ----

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

std::string serial_data_json(const std::string& data, bool error) {
  std::string out = "{\"data\":";
  out += json_string(data);
  out += error ? ",\"error\":true}" : ",\"error\":false}";
  return out;
}

void emit_serial_data(shell::App& app, const std::string& data, bool error) {
  (void)app.emit("serial-data", serial_data_json(data, error));
}

// ---- tasks ----

asio::awaitable<void> serial_reader(shell::App& app, std::shared_ptr<SerialSocket> sock, udp::endpoint target,
                                    runtime::AbortToken abort) {
  std::vector<std::uint8_t> buffer(SERIAL_RECV_BUFFER);
  auto& socket = sock->socket();
  udp::endpoint from;
  for (;;) {
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto input = classify_serial_input(ByteView(buffer.data(), n), from, target);
    if (auto* data = std::get_if<ReaderData>(&input)) {
      if (abort.aborted()) co_return;
      emit_serial_data(app, base64_encode(ByteView(data->bytes)), false);
    } else if (auto* error = std::get_if<ReaderError>(&input)) {
      if (abort.aborted()) co_return;
      emit_serial_data(app, error->message, true);
      co_return;
    }
  }
}

asio::awaitable<void> serial_keepalive(std::shared_ptr<SerialSocket> sock, udp::endpoint target,
                                       runtime::AbortToken abort) {
  const Bytes beat = encode_tosk_message(Heartbeat{});
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(SERIAL_KEEPALIVE_INTERVAL);
    co_await timer.async_wait(asio::use_awaitable);
    if (co_await sock->send_to(ByteView(beat), target, &abort)) co_return;
  }
}

// ---- commands ----

asio::awaitable<std::optional<std::string>> serial_open(shell::App& app, std::shared_ptr<ToskState> state,
                                                        std::string port, std::uint32_t baud,
                                                        std::optional<std::string> serial) {
  // The old channel's SerialClose goes out on its own socket, before the new
  // socket sends anything.
  co_await close_serial_session(*state);

  auto resolved = co_await resolve_target(*state, std::move(serial));
  if (auto* error = std::get_if<std::string>(&resolved)) co_return std::move(*error);
  const udp::endpoint target = std::get<udp::endpoint>(resolved);

  auto opened = SerialSocket::open(app.executor());
  if (auto* error = std::get_if<std::string>(&opened)) co_return std::move(*error);
  auto sock = std::get<std::shared_ptr<SerialSocket>>(std::move(opened));

  Bytes request = encode_tosk_message(SerialOpen{baud, std::move(port)});
  auto failure =
      co_await asio::co_spawn(sock->strand(), open_handshake(sock, target, std::move(request)), asio::use_awaitable);
  if (failure) co_return failure;  // the socket closes with its last share

  SerialSession session;
  session.socket = sock;
  session.target = target;
  session.tasks.push_back(runtime::spawn_task(
      sock->strand(),
      [&app, sock, target](runtime::AbortToken abort) { return serial_reader(app, sock, target, abort); },
      "tosk serial reader"));
  session.tasks.push_back(runtime::spawn_task(
      sock->strand(), [sock, target](runtime::AbortToken abort) { return serial_keepalive(sock, target, abort); },
      "tosk serial keep-alive"));

  auto slot = co_await state->serial_session->lock();
  // Another serial_open stored its channel while this one was in its
  // handshake: close that one properly instead of letting its tasks run on
  // with nobody owning them.
  if (*slot) {
    SerialSession older = std::move(**slot);
    slot->reset();
    co_await end_session(older);
  }
  *slot = std::move(session);
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> serial_write(std::shared_ptr<ToskState> state,
                                                         std::vector<std::uint8_t> data) {
  auto slot = co_await state->serial_session->lock();
  if (!*slot) co_return std::string(NO_SERIAL_SESSION);
  const Bytes datagram = encode_tosk_message(SerialData{std::move(data)});
  auto ec = co_await (*slot)->socket->send_to(ByteView(datagram), (*slot)->target);
  if (ec) co_return runtime::os_error_text(ec);
  co_return std::nullopt;
}

asio::awaitable<void> serial_close(std::shared_ptr<ToskState> state) { co_await close_serial_session(*state); }

asio::awaitable<void> close_serial_session(ToskState& state) {
  auto slot = co_await state.serial_session->lock();
  if (!*slot) co_return;
  SerialSession session = std::move(**slot);
  slot->reset();
  // The slot stays locked through the SerialClose send.
  co_await end_session(session);
}

}  // namespace qvl::tosk
