// The plug-in's serial channel through the controller's relay: SerialOpen
// answered by SerialOpenResult, SerialData both ways, SerialClose to end it.
// The channel has a UDP socket of its own and is independent of the device
// connection; at most one is open, in ToskState's serial_session slot.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "runtime/task.hpp"

namespace qvl::shell {
class App;
}

namespace qvl::tosk {

struct ToskState;

inline constexpr int SERIAL_OPEN_TRIES = 25;
inline constexpr std::chrono::milliseconds SERIAL_OPEN_WAIT{200};
inline constexpr std::chrono::seconds SERIAL_KEEPALIVE_INTERVAL{1};
// One reused buffer per reader, large enough for any UDP datagram, so a long
// SerialData is never cut short.
inline constexpr std::size_t SERIAL_RECV_BUFFER = 64 * 1024;

inline constexpr const char* NO_SERIAL_SESSION = "seri oturum yok";
inline constexpr const char* SERIAL_OPEN_NO_ANSWER = "server'dan yanıt alınamadı (SerialOpen)";

// The channel's unconnected UDP socket, shared by the session, its two tasks
// and the commands. Every operation runs on the socket's own strand.
class SerialSocket {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // Bound to 0.0.0.0 port 0, non-blocking. The error is the system's text.
  static std::variant<std::shared_ptr<SerialSocket>, std::string> open(asio::any_io_executor ex);

  explicit SerialSocket(asio::any_io_executor ex);
  ~SerialSocket();
  SerialSocket(const SerialSocket&) = delete;
  SerialSocket& operator=(const SerialSocket&) = delete;

  const Strand& strand() const { return strand_; }
  // Only on the strand.
  asio::ip::udp::socket& socket() { return socket_; }

  // One whole datagram to `to`, from any task. With an abort token nothing
  // leaves once that task is aborted (checked on the strand, with the send).
  asio::awaitable<std::error_code> send_to(std::span<const std::uint8_t> datagram, asio::ip::udp::endpoint to,
                                           const runtime::AbortToken* abort = nullptr);

 private:
  Strand strand_;
  asio::ip::udp::socket socket_;
};

// One open serial channel.
struct SerialSession {
  std::shared_ptr<SerialSocket> socket;
  asio::ip::udp::endpoint target;
  // Reader, then keep-alive.
  std::vector<runtime::TaskHandle> tasks;
};

// What one datagram means to the SerialOpen handshake. Only the source IP is
// compared with the target's (not the port).
struct OpenRetry {};
struct OpenAccepted {};
struct OpenRefused {
  std::string message;
};
using OpenReply = std::variant<OpenRetry, OpenAccepted, OpenRefused>;
OpenReply classify_open_reply(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from,
                              const asio::ip::udp::endpoint& target);

// What one datagram means to the reader of an open channel.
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

// {"data":text,"error":flag}
std::string serial_data_json(const std::string& data, bool error);

// Opens a channel to the controller's `port` at `baud`, closing the open one
// first. `serial` is the controller's address, or nothing for the connected
// device. Nothing on success, or the error text.
asio::awaitable<std::optional<std::string>> serial_open(shell::App& app, std::shared_ptr<ToskState> state,
                                                        std::string port, std::uint32_t baud,
                                                        std::optional<std::string> serial);

// All of `data` in one SerialData datagram. "seri oturum yok" without a channel.
asio::awaitable<std::optional<std::string>> serial_write(std::shared_ptr<ToskState> state,
                                                         std::vector<std::uint8_t> data);

// Closes the open channel, if any; never fails.
asio::awaitable<void> serial_close(std::shared_ptr<ToskState> state);

// Takes the session out of the slot, sends SerialClose (waited for, error
// ignored) with the slot locked, then aborts its tasks. Never fails; takes
// only the serial_session slot. disconnect_device calls it first.
asio::awaitable<void> close_serial_session(ToskState& state);

// One "serial-data" event to every listener; a failure to send is ignored.
void emit_serial_data(shell::App& app, const std::string& data, bool error);

// The session's tasks, on the socket's strand. They end by themselves on a
// receive or send error; close_serial_session aborts them.
asio::awaitable<void> serial_reader(shell::App& app, std::shared_ptr<SerialSocket> socket,
                                    asio::ip::udp::endpoint target, runtime::AbortToken abort);
asio::awaitable<void> serial_keepalive(std::shared_ptr<SerialSocket> socket, asio::ip::udp::endpoint target,
                                       runtime::AbortToken abort);

}  // namespace qvl::tosk
