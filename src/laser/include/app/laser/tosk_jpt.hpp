#pragma once
// JPT carried through the controller's serial relay: the serial port's bytes
// travel in TOSK SerialData datagrams over UDP (the relay client is
// tosk/serial_relay.hpp). ToskJptStream turns the relay into a byte stream
// for the JPT framed stream; open_tosk_serial opens the relay and returns
// the transport that a laser link holds.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "jpt/byte_stream.hpp"
#include "jpt/transport.hpp"
#include "runtime/task.hpp"
#include "toolkit/result.hpp"
#include "tosk/serial_relay.hpp"
#include "tosk/wire.hpp"

namespace qvl::app {

using tosk::TOSK_PORT;
inline constexpr const char* LASER_SERIAL_DEVICE = "/dev/ttyS2";
inline constexpr std::uint32_t LASER_SERIAL_BAUD = 57600;
inline constexpr std::chrono::seconds TOSK_SERIAL_OPEN_TIMEOUT{5};
inline constexpr const char* TOSK_END_TEXT = "stream kapandı";

// The relay as a byte stream. It never ends; it only fails. Released, it
// aborts its keep-alive task and sends SerialClose once, without waiting.
class ToskJptStream final : public jpt::ByteStream {
public:
    ToskJptStream(std::shared_ptr<tosk::RelaySocket> socket, asio::ip::udp::endpoint device,
                  runtime::TaskHandle keep_alive);
    ~ToskJptStream() override;

    asio::awaitable<bool> wait_readable(runtime::Clock::time_point deadline, const runtime::Clock& clock) override;
    jpt::ReadOutcome read_now(std::span<std::uint8_t> into) override;
    asio::awaitable<jpt::WriteOutcome> write_some(std::span<const std::uint8_t> bytes, runtime::Clock::time_point deadline,
                                                  const runtime::Clock& clock) override;
    asio::awaitable<std::string> flush() override;

    const asio::ip::udp::endpoint& device() const { return device_; }
    asio::ip::udp::socket& socket() { return socket_->socket(); }

private:
    std::shared_ptr<tosk::RelaySocket> socket_;
    asio::ip::udp::endpoint device_;
    std::deque<std::uint8_t> pending_;
    std::vector<std::uint8_t> datagram_;
    runtime::TaskHandle keep_alive_;
};

class ToskJptTransport final : public jpt::JptTransport {
public:
    explicit ToskJptTransport(std::unique_ptr<ToskJptStream> stream,
                              const runtime::Clock& clock = runtime::steady_clock());
    ToskJptStream& relay() { return static_cast<ToskJptStream&>(stream().bytes()); }
};

// Resolves (ip, port) (tosk::resolve_host), sends SerialOpen up to SERIAL_OPEN_TRIES times,
// SERIAL_OPEN_WAIT apart at most, until the controller answers from the
// device's IP with a SerialOpenResult; then starts the keep-alive (a
// Heartbeat every JPT_RELAY_KEEPALIVE_INTERVAL).
// Any failure closes everything that was opened.
asio::awaitable<toolkit::Result<std::unique_ptr<ToskJptTransport>>> open_tosk_serial(asio::any_io_executor ex,
                                                                                 std::string ip, std::uint16_t port,
                                                                                 std::string device_path,
                                                                                 std::uint32_t baud,
                                                                                 const runtime::Clock& clock =
                                                                                     runtime::steady_clock());

}  // namespace qvl::app
