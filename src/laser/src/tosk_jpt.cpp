#include "app/laser/tosk_jpt.hpp"

#include <asio/error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "platform/os_error.hpp"
#include "runtime/socket_io.hpp"
#include "runtime/text.hpp"
#include "runtime/deadline.hpp"
#include "tosk/address.hpp"
#include "tosk/message.hpp"

namespace qvl::app {

namespace {

using udp = asio::ip::udp;

}  // namespace

ToskJptStream::ToskJptStream(std::shared_ptr<tosk::RelaySocket> socket, udp::endpoint device,
                             runtime::TaskHandle keep)
    : socket_(std::move(socket)), device_(device), datagram_(tosk::RELAY_RECV_BUFFER), keep_alive_(std::move(keep)) {}

ToskJptStream::~ToskJptStream() {
    keep_alive_.abort();
    keep_alive_ = runtime::TaskHandle();
    // One try, never waits: the release must not block the task that drops the link.
    (void)socket_->try_send_to(tosk::encode_tosk_message(tosk::SerialClose{}), device_);
}

asio::awaitable<bool> ToskJptStream::wait_readable(runtime::Clock::time_point deadline, const runtime::Clock& clock) {
    if (!pending_.empty()) co_return true;
    co_return co_await runtime::wait_readable(socket_->socket(), deadline, clock);
}

jpt::ReadOutcome ToskJptStream::read_now(std::span<std::uint8_t> into) {
    if (!pending_.empty()) {
        const std::size_t n = std::min(into.size(), pending_.size());
        std::copy_n(pending_.begin(), n, into.begin());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return {jpt::ReadOutcome::Bytes, n, {}};
    }
    for (;;) {
        udp::endpoint from;
        std::error_code ec;
        const std::size_t got = socket_->try_receive(datagram_, from, ec);
        if (runtime::would_block(ec)) return {jpt::ReadOutcome::WouldBlock, 0, {}};
        if (ec) return {jpt::ReadOutcome::Failed, 0, platform::os_error_text(ec)};
        // Empty SerialData and later SerialOpenResults carry nothing for the stream.
        auto input = tosk::classify_serial_input(std::span<const std::uint8_t>(datagram_.data(), got), from, device_);
        auto* data = std::get_if<tosk::ReaderData>(&input);
        if (data == nullptr || data->bytes.empty()) continue;
        const std::size_t n = std::min(into.size(), data->bytes.size());
        std::copy_n(data->bytes.begin(), n, into.begin());
        pending_.insert(pending_.end(), data->bytes.begin() + static_cast<std::ptrdiff_t>(n), data->bytes.end());
        return {jpt::ReadOutcome::Bytes, n, {}};
    }
}

// A datagram socket's room does not hang on the controller reading: the
// deadline is not needed here.
asio::awaitable<jpt::WriteOutcome> ToskJptStream::write_some(std::span<const std::uint8_t> bytes,
                                                             runtime::Clock::time_point, const runtime::Clock&) {
    const std::size_t n = std::min(bytes.size(), tosk::JPT_RELAY_DATA_MAX);
    const auto datagram = tosk::encode_tosk_message(
        tosk::SerialData{tosk::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))});
    if (auto ec = co_await socket_->send_ready(datagram, device_)) co_return jpt::WriteOutcome{0, platform::os_error_text(ec)};
    co_return jpt::WriteOutcome{n, {}};
}

asio::awaitable<std::string> ToskJptStream::flush() { co_return std::string(); }

ToskJptTransport::ToskJptTransport(std::unique_ptr<ToskJptStream> stream, const runtime::Clock& clock)
    : jpt::JptTransport(std::move(stream), TOSK_END_TEXT, clock) {}

asio::awaitable<toolkit::Result<std::unique_ptr<ToskJptTransport>>> open_tosk_serial(asio::any_io_executor ex,
                                                                                 std::string ip, std::uint16_t port,
                                                                                 std::string device_path,
                                                                                 std::uint32_t baud,
                                                                                 const runtime::Clock& clock) {
    auto resolved = co_await tosk::resolve_host(ip, port, tosk::NAME_LOOKUP_TIMEOUT, clock);
    if (resolved.error) co_return toolkit::Error{platform::os_error_text(resolved.error)};
    if (!resolved.endpoint) co_return toolkit::Error{runtime::fmt_text("adres çözülemedi: {}", ip)};
    const udp::endpoint device = *resolved.endpoint;

    auto opened = tosk::RelaySocket::open(ex, tosk::JPT_RELAY_SOCKET_RECEIVE_BUFFER);
    if (auto* ec = std::get_if<std::error_code>(&opened)) co_return toolkit::Error{platform::os_error_text(*ec)};
    auto socket = std::get<std::shared_ptr<tosk::RelaySocket>>(std::move(opened));

    auto request = tosk::encode_tosk_message(tosk::SerialOpen{baud, device_path});
    auto outcome =
        co_await asio::co_spawn(socket->strand(), tosk::open_relay(socket, device, std::move(request), clock),
                                asio::use_awaitable);
    if (auto* refused = std::get_if<tosk::RelayRefused>(&outcome)) co_return toolkit::Error{std::move(refused->message)};
    if (auto* failed = std::get_if<tosk::RelayFailed>(&outcome)) co_return toolkit::Error{std::move(failed->error)};
    if (std::holds_alternative<tosk::RelayNoAnswer>(outcome)) co_return toolkit::Error{tosk::JPT_RELAY_NO_ANSWER};

    auto task = runtime::spawn_task(
        socket->strand(),
        [socket, device, &clock](runtime::AbortToken token) {
            return tosk::relay_keepalive(socket, device, tosk::JPT_RELAY_KEEPALIVE_INTERVAL, token, clock);
        },
        "tosk keep-alive");
    auto stream = std::make_unique<ToskJptStream>(std::move(socket), device, std::move(task));
    co_return std::make_unique<ToskJptTransport>(std::move(stream), clock);
}

}  // namespace qvl::app
