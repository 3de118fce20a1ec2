/*
 * Carries a serial line's bytes to and from a remote device in UDP datagrams, behind the stream
 * interface the jpt transport works on. open_tosk_serial resolves the address, asks the device to
 * open the port and, once it agrees, starts a heartbeat task and wraps the socket in a stream.
 * Stream and task share that socket, which must stay non-blocking, because reads and sends depend
 * on being told at once that nothing is ready. Destroying the stream stops the heartbeat and tries
 * to send the close message.
 */
#include "app/tosk_jpt.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "jpt/io_error.hpp"
#include "runtime/text.hpp"
#include "runtime/wait.hpp"
#include "tosk/message.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <mswsock.h>
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
#endif

namespace qvl::app {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
using udp = asio::ip::udp;

// Windows reports an ICMP port-unreachable as a failed receive on the next
// read of an unconnected UDP socket; the relay must not die of that.
void disable_connection_reset_reports([[maybe_unused]] udp::socket& socket) {
#ifdef _WIN32
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
#endif
}

bool would_block(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Sends without waiting; the keep-alive and the release share the socket
// with the exchange only through such one-call sends, so they never touch
// the socket's pending operations.
std::error_code send_now(udp::socket& socket, const udp::endpoint& to, const tosk::ToskMessage& message) {
    std::error_code ec;
    socket.send_to(asio::buffer(tosk::encode_tosk_message(message)), to, 0, ec);
    return ec;
}

// Holds its own share of the socket, so the socket lasts as long as the task even if the stream
// goes first. The token is tested after each wait, before sending, so that an aborted task adds no
// heartbeat.
asio::awaitable<void> keep_alive(std::shared_ptr<udp::socket> socket, udp::endpoint device,
                                 runtime::AbortToken token) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(RELAY_HEARTBEAT_INTERVAL);
        co_await timer.async_wait(asio::use_awaitable);
        if (token.aborted()) co_return;
        auto ec = send_now(*socket, device, tosk::Heartbeat{});
        // A full send buffer costs one heartbeat; the next interval tries again.
        if (ec && !would_block(ec)) co_return;  // ends quietly; the stream stays usable
    }
}

}  // namespace

ToskJptStream::ToskJptStream(std::shared_ptr<udp::socket> socket, udp::endpoint device, runtime::TaskHandle keep)
    : socket_(std::move(socket)), device_(device), datagram_(RELAY_DATAGRAM_BUFFER), keep_alive_(std::move(keep)) {}

ToskJptStream::~ToskJptStream() {
    // Stopped before the close goes out, so that a heartbeat does not follow SerialClose.
    keep_alive_.abort();
    keep_alive_ = runtime::TaskHandle();
    (void)send_now(*socket_, device_, tosk::SerialClose{});  // one try, never waits
}

asio::awaitable<bool> ToskJptStream::wait_readable(std::chrono::steady_clock::duration timeout) {
    // Left-over bytes are no longer in the socket; waiting on it could run into the timeout with
    // data at hand.
    if (!pending_.empty()) co_return true;
    co_return co_await runtime::wait_readable(*socket_, timeout);
}

// Serves left-over bytes before the socket to keep the stream in order. A datagram larger than
// into is split: with room for 100 and 250 bytes received, 100 are returned and 150 kept; the next
// call returns 100 of those and leaves 50.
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
        const std::size_t got = socket_->receive_from(asio::buffer(datagram_), from, 0, ec);
        if (would_block(ec)) return {jpt::ReadOutcome::WouldBlock, 0, {}};
        if (ec) return {jpt::ReadOutcome::Failed, 0, jpt::io_error_text(ec)};
        // Datagrams from other addresses, undecodable ones and other message kinds are dropped,
        // and the loop goes on until data, an error or an empty socket ends it.
        if (from.address() != device_.address()) continue;
        auto message = tosk::decode_tosk_message(std::span<const std::uint8_t>(datagram_.data(), got));
        if (!message) continue;
        auto* data = std::get_if<tosk::SerialData>(&*message);
        if (data == nullptr || data->data.empty()) continue;
        const std::size_t n = std::min(into.size(), data->data.size());
        std::copy_n(data->data.begin(), n, into.begin());
        pending_.insert(pending_.end(), data->data.begin() + static_cast<std::ptrdiff_t>(n), data->data.end());
        return {jpt::ReadOutcome::Bytes, n, {}};
    }
}

asio::awaitable<jpt::WriteOutcome> ToskJptStream::write_some(std::span<const std::uint8_t> bytes) {
    // At most one datagram's worth is taken, and n tells the caller how much; the rest is for its
    // next call. UDP sends a datagram whole, so there is no partial count. Success means handed to
    // the socket, not received by the device.
    const std::size_t n = std::min(bytes.size(), SERIAL_DATA_MAX);
    const auto datagram = tosk::encode_tosk_message(tosk::SerialData{tosk::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))});
    for (;;) {
        std::error_code ec;
        socket_->send_to(asio::buffer(datagram), device_, 0, ec);
        if (!ec) co_return jpt::WriteOutcome{n, {}};
        if (!would_block(ec)) co_return jpt::WriteOutcome{0, jpt::io_error_text(ec)};
        // The datagram is encoded once and sent again unchanged when the socket has room.
        auto [wec] = co_await socket_->async_wait(udp::socket::wait_write, use_tuple);
        if (wec) co_return jpt::WriteOutcome{0, jpt::io_error_text(wec)};
    }
}

// write_some keeps nothing back, so there is nothing to flush.
asio::awaitable<std::string> ToskJptStream::flush() { co_return std::string(); }

ToskJptTransport::ToskJptTransport(std::unique_ptr<ToskJptStream> stream)
    : jpt::JptTransport(std::move(stream), TOSK_END_TEXT) {}

asio::awaitable<jpt::Result<std::unique_ptr<ToskJptTransport>>> open_tosk_serial(asio::any_io_executor ex,
                                                                                 std::string ip, std::uint16_t port,
                                                                                 std::string device_path,
                                                                                 std::uint32_t baud) {
    using jpt::JptError;
    udp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(ip, std::to_string(port),
                                                          asio::ip::resolver_base::numeric_service, use_tuple);
    if (rec) co_return JptError{jpt::io_error_text(rec)};
    if (results.empty()) co_return JptError{runtime::fmt_text("adres çözülemedi: {}", ip)};
    // The socket is IPv4, so an IPv4 address is preferred over an earlier IPv6 one.
    udp::endpoint device = results.begin()->endpoint();
    for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) {
            device = r.endpoint();
            break;
        }
    }

    auto socket = std::make_shared<udp::socket>(ex);
    std::error_code ec;
    socket->open(udp::v4(), ec);
    // Port 0 lets the system choose a free local port.
    if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) co_return JptError{jpt::io_error_text(ec)};
    // Without this, the direct receive_from and send_to calls could block the executor's thread
    // instead of returning would_block.
    socket->non_blocking(true, ec);
    socket->set_option(asio::socket_base::receive_buffer_size(RELAY_SOCKET_RECEIVE_BUFFER), ec);
    disable_connection_reset_reports(*socket);

    const auto open_request = tosk::encode_tosk_message(tosk::SerialOpen{baud, device_path});
    std::vector<std::uint8_t> buffer(RELAY_DATAGRAM_BUFFER);
    bool opened = false;
    // UDP may lose the request or its answer, so each try sends it anew.
    for (int attempt = 1; attempt <= SERIAL_OPEN_TRIES && !opened; ++attempt) {
        auto [sec, sent] = co_await socket->async_send_to(asio::buffer(open_request), device, use_tuple);
        if (sec) co_return JptError{jpt::io_error_text(sec)};
        // A try ends with the first datagram that arrives, whatever it is.
        const auto deadline = std::chrono::steady_clock::now() + SERIAL_OPEN_WAIT;
        std::optional<std::size_t> got;
        udp::endpoint from;
        while (!got) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline || !co_await runtime::wait_readable(*socket, deadline - now)) break;
            std::error_code rec2;
            const std::size_t n = socket->receive_from(asio::buffer(buffer), from, 0, rec2);
            // Readiness can prove empty; go back to waiting for what is left of this try's time.
            if (would_block(rec2)) continue;
            if (rec2) co_return JptError{jpt::io_error_text(rec2)};
            got = n;
        }
        // A wrong sender or message uses up the try, and the request goes out again at once if
        // tries remain.
        if (!got || from.address() != device.address()) continue;
        auto message = tosk::decode_tosk_message(std::span<const std::uint8_t>(buffer.data(), *got));
        if (!message) continue;
        auto* result = std::get_if<tosk::SerialOpenResult>(&*message);
        if (result == nullptr) continue;
        // A nonzero status ends the opening with the device's own message instead of using the
        // remaining tries.
        if (result->status != 0) co_return JptError{result->message};
        opened = true;
    }
    if (!opened) co_return JptError{SERIAL_OPEN_NO_ANSWER_TEXT};

    // Started after the open succeeded, so the error returns above leave no task behind. The
    // lambda copies socket before the next statement moves it into the stream.
    auto task = runtime::spawn_task(
        ex, [socket, device](runtime::AbortToken token) { return keep_alive(socket, device, token); },
        "tosk keep-alive");
    auto stream = std::make_unique<ToskJptStream>(std::move(socket), device, std::move(task));
    co_return std::make_unique<ToskJptTransport>(std::move(stream));
}

}  // namespace qvl::app
