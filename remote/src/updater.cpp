#include "remote/updater.hpp"

#include <asio/buffer.hpp>

#include <array>

#include "runtime/text.hpp"
#include "timed_io.hpp"

namespace qvl::remote {

using detail::Clock;

namespace {

UpdaterOutcome failure(std::string text) { return toolkit::Error{std::move(text)}; }

std::string step_error(std::string_view step, const detail::Outcome& outcome) {
  if (outcome.timed_out) return std::string(step) + ": no progress for 30 s";
  return std::string(step) + ": " + detail::read_error_text(outcome.ec);
}

}  // namespace

std::optional<HostPort> updater_address(const std::optional<std::string>& host, std::optional<std::uint16_t> port,
                                        const std::optional<std::string>& session_serial) {
  HostPort out;
  if (host) {
    out.host = *host;
  } else if (session_serial) {
    out.host = serial_host(*session_serial);
  } else {
    return std::nullopt;
  }
  out.port = port.value_or(UPDATER_PORT);
  return out;
}

asio::awaitable<UpdaterOutcome> update_service(RemoteState& state, UpdateRequest request) {
  const auto& jar = request.jar_data;
  if (jar.empty()) co_return failure("jar_data boş");
  if (jar.size() > MAX_JAR_SIZE) {
    co_return failure(runtime::fmt_text("jar_data çok büyük: {} bayt (max {})", jar.size(), MAX_JAR_SIZE));
  }
  std::optional<std::string> session_serial;
  if (!request.host) {
    auto slot = co_await state.session.lock();
    if (*slot) session_serial = (*slot)->serial;
  }
  const auto address = updater_address(request.host, request.port, session_serial);
  if (!address) co_return failure("host belirtilmedi ve bağlı cihaz yok");
  const std::string address_text = address->text();

  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto opened = co_await detail::open_tcp(socket, address->host, address->port, UPDATER_CONNECT_TIMEOUT,
                                          *state.clock);
  if (opened.timed_out) co_return failure(runtime::fmt_text("Updater bağlantı timeout: {}", address_text));
  if (opened.ec) {
    co_return failure(runtime::fmt_text("Updater bağlantısı kurulamadı ({}): {}", address_text,
                                        platform::os_error_text(opened.ec)));
  }
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);

  const auto header = encode_updater_header(request.service_id, static_cast<std::uint32_t>(jar.size()));
  auto wrote = co_await detail::transfer_with_progress<true>(socket, asio::buffer(header), UPDATER_PROGRESS_LIMIT);
  if (!wrote.ok()) co_return failure(step_error("Header yazma", wrote));
  wrote = co_await detail::transfer_with_progress<true>(socket, asio::buffer(jar), UPDATER_PROGRESS_LIMIT);
  if (!wrote.ok()) co_return failure(step_error("Payload yazma", wrote));

  std::array<std::uint8_t, UPDATER_REPLY_HEADER_SIZE> reply{};
  auto got = co_await detail::read_exact_by(socket, asio::buffer(reply), Clock::now() + UPDATER_REPLY_TIMEOUT);
  if (got.timed_out) co_return failure("Updater yanıt timeout (30s)");
  if (got.ec) co_return failure("Yanıt header okuma: " + detail::read_error_text(got.ec));
  const auto head = decode_updater_reply_header(ByteView(reply.data(), reply.size()));
  Bytes message(head.message_length);
  if (!message.empty()) {
    got = co_await detail::transfer_with_progress<false>(socket, asio::buffer(message), UPDATER_PROGRESS_LIMIT);
    if (!got.ok()) co_return failure(step_error("Yanıt mesaj okuma", got));
  }
  co_return updater_outcome(head.status, ByteView(message.data(), message.size()));
}

}  // namespace qvl::remote
