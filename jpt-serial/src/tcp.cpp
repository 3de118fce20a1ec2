#include "jpt/tcp.hpp"

#include <asio/error.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <optional>
#include <string_view>

#include "platform/os_error.hpp"
#include "runtime/deadline.hpp"
#include "runtime/name_lookup.hpp"
#include "runtime/socket_io.hpp"
#include "toolkit/port_text.hpp"

namespace qvl::jpt {

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
}

TcpByteStream::TcpByteStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    std::error_code ec;
    socket_.non_blocking(true, ec);  // read_now must never wait
}

asio::awaitable<bool> TcpByteStream::wait_readable(runtime::Clock::time_point deadline, const runtime::Clock& clock) {
    co_return co_await runtime::wait_readable(socket_, deadline, clock);
}

ReadOutcome TcpByteStream::read_now(std::span<std::uint8_t> into) {
    if (ended_) return {ReadOutcome::End, 0, {}};
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(into.data(), into.size()), ec);
    if (!ec) return {ReadOutcome::Bytes, n, {}};
    if (runtime::would_block(ec)) return {ReadOutcome::WouldBlock, 0, {}};
    if (ec == asio::error::eof) {
        ended_ = true;
        return {ReadOutcome::End, 0, {}};
    }
    return {ReadOutcome::Failed, 0, platform::os_error_text(ec)};
}

asio::awaitable<WriteOutcome> TcpByteStream::write_some(std::span<const std::uint8_t> bytes,
                                                        runtime::Clock::time_point deadline,
                                                        const runtime::Clock& clock) {
    for (;;) {
        std::error_code ec;
        const std::size_t n = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (!ec) co_return WriteOutcome{n, {}};
        if (!runtime::would_block(ec)) co_return WriteOutcome{0, platform::os_error_text(ec)};
        // A laser source that stops reading keeps the connection alive with
        // zero-window probes: room may never come.
        if (clock.now() >= deadline || !co_await runtime::wait_writable(socket_, deadline, clock)) {
            co_return WriteOutcome{0, {}, true};
        }
    }
}

asio::awaitable<std::string> TcpByteStream::flush() { co_return std::string(); }

JptTcpTransport::JptTcpTransport(asio::ip::tcp::socket socket, const runtime::Clock& clock)
    : JptTransport(std::make_unique<TcpByteStream>(std::move(socket)), TCP_END_TEXT, clock) {}

asio::ip::tcp::socket& JptTcpTransport::socket() { return static_cast<TcpByteStream&>(stream().bytes()).socket(); }

asio::awaitable<toolkit::Result<std::unique_ptr<JptTcpTransport>>> connect_jpt_tcp(asio::any_io_executor ex,
                                                                           std::string address,
                                                                           const runtime::Clock& clock) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) co_return toolkit::Error{"invalid socket address"};
    std::string host = address.substr(0, colon);
    const auto port = toolkit::parse_port_text(std::string_view(address).substr(colon + 1));
    if (!port) co_return toolkit::Error{"invalid socket address"};

    // The lookup ends at the connect limit; connect_jpt_tcp_within cuts the
    // rest (a lookup_host wait honours cancellation, Asio's resolver does not).
    auto found = co_await runtime::lookup_host(host, clock.now() + JPT_TCP_CONNECT_TIMEOUT, clock);
    if (!found) co_return toolkit::Error{platform::os_error_text(asio::error::timed_out)};
    if (found->error) co_return toolkit::Error{platform::os_error_text(found->error)};
    if (found->addresses.empty()) co_return toolkit::Error{NO_ADDRESS_TEXT};

    std::error_code last;
    for (const auto& a : found->addresses) {
        asio::ip::tcp::socket socket(ex);
        auto [cec] = co_await socket.async_connect(asio::ip::tcp::endpoint(a, *port), use_tuple);
        if (cec == asio::error::operation_aborted) co_return toolkit::Error{platform::os_error_text(cec)};
        if (cec) {
            last = cec;
            continue;
        }
        std::error_code nec;
        socket.set_option(asio::ip::tcp::no_delay(true), nec);
        if (nec) co_return toolkit::Error{platform::os_error_text(nec)};
        co_return std::make_unique<JptTcpTransport>(std::move(socket), clock);
    }
    co_return toolkit::Error{platform::os_error_text(last)};
}

asio::awaitable<TcpConnectOutcome> connect_jpt_tcp_within(asio::any_io_executor ex, std::string address,
                                                          runtime::Clock::duration limit, const runtime::Clock& clock) {
    using Connected = toolkit::Result<std::unique_ptr<JptTcpTransport>>;
    // Named first (see runtime/await_rule.hpp).
    auto connect = [ex, address = std::move(address), &clock]() { return connect_jpt_tcp(ex, address, clock); };
    auto result = co_await runtime::with_deadline<Connected>(ex, limit, std::move(connect), std::string("jpt tcp connect"),
                                                             clock);
    if (!result) co_return TcpTimedOut{};
    if (!*result) co_return toolkit::Error{result->error()};
    co_return std::move(result->value());
}

}  // namespace qvl::jpt
