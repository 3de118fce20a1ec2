#include "tosk/serial.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "shell/app.hpp"
#include "toolkit/base64.hpp"
#include "toolkit/json_write.hpp"
#include "tosk/message.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {
namespace {

using asio::ip::udp;

// SerialClose (waited for, error ignored), then the tasks aborted in order.
asio::awaitable<void> end_session(SerialSession& session) {
  const Bytes close = encode_tosk_message(SerialClose{});
  co_await session.socket->send_to(ByteView(close), session.target);
  for (auto& task : session.tasks) task.abort();
  session.tasks.clear();
}

std::string handshake_failure(RelayOpenOutcome outcome) {
  if (auto* refused = std::get_if<RelayRefused>(&outcome)) return runtime::fmt_text("server: {}", refused->message);
  if (auto* failed = std::get_if<RelayFailed>(&outcome)) return std::move(failed->error);
  return SERIAL_OPEN_NO_ANSWER;
}

}  // namespace

std::string serial_data_json(const std::string& data, bool error) {
  std::string out;
  toolkit::JsonObject(out).text("data", data).boolean("error", error).close();
  return out;
}

void emit_serial_data(shell::App& app, const std::string& data, bool error) {
  (void)app.emit("serial-data", serial_data_json(data, error));
}

asio::awaitable<void> serial_reader(shell::App& app, std::shared_ptr<RelaySocket> sock, udp::endpoint target,
                                    runtime::AbortToken abort) {
  std::vector<std::uint8_t> buffer(RELAY_RECV_BUFFER);
  auto& socket = sock->socket();
  udp::endpoint from;
  for (;;) {
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto input = classify_serial_input(ByteView(buffer.data(), n), from, target);
    if (auto* data = std::get_if<ReaderData>(&input)) {
      if (abort.aborted()) co_return;
      emit_serial_data(app, toolkit::base64_encode(ByteView(data->bytes)), false);
    } else if (auto* error = std::get_if<ReaderError>(&input)) {
      if (abort.aborted()) co_return;
      emit_serial_data(app, error->message, true);
      co_return;
    }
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
  if (!resolved) co_return std::move(resolved.error());
  const udp::endpoint target = *resolved;

  auto opened = RelaySocket::open(app.executor());
  if (auto* ec = std::get_if<std::error_code>(&opened)) {
    co_return runtime::fmt_text("soket açılamadı: {}", platform::os_error_text(*ec));
  }
  auto sock = std::get<std::shared_ptr<RelaySocket>>(std::move(opened));

  Bytes request = encode_tosk_message(SerialOpen{baud, std::move(port)});
  auto outcome =
      co_await asio::co_spawn(sock->strand(), open_relay(sock, target, std::move(request), *state->clock),
                              asio::use_awaitable);
  // The socket closes with its last share.
  if (!std::holds_alternative<RelayOpened>(outcome)) co_return handshake_failure(std::move(outcome));

  SerialSession session;
  session.socket = sock;
  session.target = target;
  session.tasks.push_back(runtime::spawn_task(
      sock->strand(),
      [&app, sock, target](runtime::AbortToken abort) { return serial_reader(app, sock, target, abort); },
      "tosk serial reader"));
  session.tasks.push_back(runtime::spawn_task(
      sock->strand(), [sock, target, clock = state->clock](runtime::AbortToken abort) {
        return relay_keepalive(sock, target, SERIAL_KEEPALIVE_INTERVAL, abort, *clock);
      },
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
  if (ec) co_return platform::os_error_text(ec);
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
