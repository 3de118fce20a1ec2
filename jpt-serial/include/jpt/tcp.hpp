#pragma once
// JPT over a TCP connection to the laser source (port 27184 of the machine).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "toolkit/result.hpp"
#include "jpt/transport.hpp"

namespace qvl::jpt {

inline constexpr std::uint16_t JPT_TCP_PORT = 27184;
inline constexpr std::chrono::seconds JPT_TCP_CONNECT_TIMEOUT{3};
inline constexpr const char* TCP_END_TEXT = "Connection closed.";
inline constexpr const char* NO_ADDRESS_TEXT = "could not resolve to any address";

class TcpByteStream final : public ByteStream {
public:
    explicit TcpByteStream(asio::ip::tcp::socket socket);
    asio::awaitable<bool> wait_readable(runtime::Clock::time_point deadline, const runtime::Clock& clock) override;
    ReadOutcome read_now(std::span<std::uint8_t> into) override;
    asio::awaitable<WriteOutcome> write_some(std::span<const std::uint8_t> bytes, runtime::Clock::time_point deadline,
                                             const runtime::Clock& clock) override;
    asio::awaitable<std::string> flush() override;
    asio::ip::tcp::socket& socket() { return socket_; }

private:
    asio::ip::tcp::socket socket_;
    bool ended_ = false;  // no byte can follow the peer's FIN
};

class JptTcpTransport final : public JptTransport {
public:
    explicit JptTcpTransport(asio::ip::tcp::socket socket, const runtime::Clock& clock = runtime::steady_clock());
    asio::ip::tcp::socket& socket();
};

// Resolves "host:port" and connects to the addresses in their order until
// one takes; TCP_NODELAY is set on the connection. Nothing is sent.
asio::awaitable<toolkit::Result<std::unique_ptr<JptTcpTransport>>> connect_jpt_tcp(
    asio::any_io_executor ex, std::string address, const runtime::Clock& clock = runtime::steady_clock());

// connect_jpt_tcp bounded by `limit`, name resolution included; a connect
// still running at the limit is abandoned and its socket closed.
struct TcpTimedOut {};
using TcpConnectOutcome = std::variant<std::unique_ptr<JptTcpTransport>, TcpTimedOut, toolkit::Error>;
asio::awaitable<TcpConnectOutcome> connect_jpt_tcp_within(asio::any_io_executor ex, std::string address,
                                                          runtime::Clock::duration limit,
                                                          const runtime::Clock& clock = runtime::steady_clock());

}  // namespace qvl::jpt
