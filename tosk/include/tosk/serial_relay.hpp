// The client of the controller's serial relay, shared by the plug-in's serial
// channel and the laser's JPT stream: SerialOpen answered by SerialOpenResult,
// SerialData both ways, Heartbeat to keep it open, SerialClose to end it.
//
// Three layers: the pure reading of what one datagram means, the SerialOpen
// handshake and the keep-alive, and the relay's unconnected UDP socket on its
// own strand. Each user keeps its own way of taking the bytes (events, or a
// byte stream read on demand); what the two do differently is set here.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"
#include "tosk/message.hpp"

namespace qvl::tosk {

inline constexpr int SERIAL_OPEN_TRIES = 25;
inline constexpr std::chrono::milliseconds SERIAL_OPEN_WAIT{200};
// One reused receive buffer, large enough for any UDP datagram, so a long
// SerialData is never cut short.
inline constexpr std::size_t RELAY_RECV_BUFFER = 64 * 1024;

// The two users differ on purpose, and their callers rely on it: the
// plug-in's serial channel passes a caller's bytes on in one datagram
// whatever their number and sends a Heartbeat every second; the laser's JPT
// stream cuts a write at 1,200 bytes (a JPT frame always fits in one), sends
// a Heartbeat every 2 s and, being read only on demand, asks for a larger
// socket buffer so that answers wait there between reads. Each has its own
// text for a controller that never answers.
inline constexpr std::chrono::seconds SERIAL_KEEPALIVE_INTERVAL{1};
inline constexpr const char* SERIAL_OPEN_NO_ANSWER = "server'dan yanıt alınamadı (SerialOpen)";

inline constexpr std::chrono::seconds JPT_RELAY_KEEPALIVE_INTERVAL{2};
inline constexpr std::size_t JPT_RELAY_DATA_MAX = 1200;  // serial bytes per datagram sent
inline constexpr int JPT_RELAY_SOCKET_RECEIVE_BUFFER = 65536;
inline constexpr const char* JPT_RELAY_NO_ANSWER = "tosk: SerialOpen yanıtı yok";

// ---- what one datagram means; only the source IP is compared with the
// target's, never the port ----

// To the SerialOpen handshake.
struct OpenRetry {};
struct OpenAccepted {};
struct OpenRefused {
  std::string message;
};
using OpenReply = std::variant<OpenRetry, OpenAccepted, OpenRefused>;
OpenReply classify_open_reply(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from,
                              const asio::ip::udp::endpoint& target);

// To the reader of an open relay: serial bytes (possibly none), the
// controller's later error report, or nothing of interest.
struct ReaderSkip {};
struct ReaderData {
  std::vector<std::uint8_t> bytes;
};
struct ReaderError {
  std::string message;
};
using ReaderInput = std::variant<ReaderSkip, ReaderData, ReaderError>;
ReaderInput classify_serial_input(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from,
                                  const asio::ip::udp::endpoint& target);

// ---- the socket ----

// The relay's unconnected UDP socket, shared by its user and the tasks that
// go with it. Sends from several tasks go through send_to, on the socket's
// strand, each datagram in one call, so they never interleave.
class RelaySocket {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // IPv4, bound to 0.0.0.0 port 0, non-blocking, without Windows' reports
  // of ICMP port-unreachable as receive errors (a relay must not die of
  // them). A non-zero `receive_buffer` is asked of the system (a smaller one
  // is not an error).
  static std::variant<std::shared_ptr<RelaySocket>, std::error_code> open(asio::any_io_executor ex,
                                                                          int receive_buffer = 0);

  explicit RelaySocket(asio::any_io_executor ex);
  ~RelaySocket();
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;

  const Strand& strand() const { return strand_; }
  // Receives only: on the strand, or by the one task that reads the relay.
  asio::ip::udp::socket& socket() { return socket_; }

  // One whole datagram to `to`, waiting while the socket cannot take it.
  // With an abort token nothing leaves once that task is aborted (checked
  // on the strand, with the send).
  asio::awaitable<std::error_code> send_to(std::span<const std::uint8_t> datagram, asio::ip::udp::endpoint to,
                                           const runtime::AbortToken* abort = nullptr);
  // One whole datagram to `to`, sent at once when the socket takes it, else
  // after waiting for room; no hop onto the strand, for the task that
  // carries the relay's traffic (each send is still one call).
  asio::awaitable<std::error_code> send_ready(std::span<const std::uint8_t> datagram, asio::ip::udp::endpoint to);
  // One try that never waits (would_block when the socket is full).
  std::error_code try_send_to(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& to);
  // One datagram if one is waiting, without blocking (would_block when none).
  std::size_t try_receive(std::span<std::uint8_t> buffer, asio::ip::udp::endpoint& from, std::error_code& ec);

 private:
  Strand strand_;
  asio::ip::udp::socket socket_;
};

// ---- the handshake and the keep-alive ----

struct RelayOpened {};
struct RelayRefused {
  std::string message;  // the controller's, unchanged
};
struct RelayNoAnswer {};
struct RelayFailed {
  std::string error;  // the system's text of a failed send or receive
};
using RelayOpenOutcome = std::variant<RelayOpened, RelayRefused, RelayNoAnswer, RelayFailed>;

// Up to SERIAL_OPEN_TRIES tries, each one send of `request` (the encoded
// SerialOpen) and a wait of at most SERIAL_OPEN_WAIT; a try ends with the
// first datagram that arrives, whatever it is. The tries keep time by
// `clock`. Run it on the socket's strand.
asio::awaitable<RelayOpenOutcome> open_relay(std::shared_ptr<RelaySocket> socket, asio::ip::udp::endpoint target,
                                             Bytes request, const runtime::Clock& clock);

// A Heartbeat to `target` every `interval`, the first one `interval` after the
// start, by `clock`; ends quietly on a failed send or once aborted.
asio::awaitable<void> relay_keepalive(std::shared_ptr<RelaySocket> socket, asio::ip::udp::endpoint target,
                                      runtime::Clock::duration interval, runtime::AbortToken abort,
                                      const runtime::Clock& clock);

}  // namespace qvl::tosk
