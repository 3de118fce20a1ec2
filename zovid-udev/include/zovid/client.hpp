#pragma once
// The control connection to one machine (TCP 12813) and the one exchange on
// it, send_command: one frame out, the first frame back.
//
// This layer throws (LinkError, and asio::system_error where no socket can
// be had) where the rest of the tree returns a Result: connect, the exchange
// and the upload are long chains of awaited steps, any of which ends the
// whole with one text, and each command above catches once and wraps it.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include <asio/thread_pool.hpp>
#include <filesystem>

#include "zovid/codec.hpp"
#include "zovid/upload.hpp"

namespace qvl::zovid {

inline constexpr std::uint16_t CONTROL_PORT = 12813;
inline constexpr std::chrono::seconds SEND_COMMAND_TIMEOUT{5};
inline constexpr std::size_t CONTROL_READ_SIZE = 4096;
// A peer that sends only junk must not grow the receive buffer without end.
inline constexpr std::size_t MAX_REPLY_BUFFER = 1024 * 1024;
inline constexpr int LISTEN_BACKLOG = 1024;

inline constexpr const char* INVALID_ADDRESS_TEXT = "invalid socket address syntax";
inline constexpr const char* CONNECTION_CLOSED_TEXT = "Connection closed";

// A failure of the machine link; what() is the text the caller passes on.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "send_command timeout (5 s) — device did not respond" for 5 s.
std::string send_command_timeout_text(std::chrono::seconds timeout);

// The local TCP ports of the machine link: a 16-bit counter seeded once
// with ((pid mod 65536) mod 5000) * 2 + 12820, then handing out consecutive
// values; after wrapping to 0 it is seeded again, and 0 is never handed out.
// Lock-free and safe from any thread.
class PortCounter {
 public:
  explicit PortCounter(std::uint32_t process_id) : pid_(process_id) {}
  static std::uint16_t seed(std::uint32_t process_id);
  std::uint16_t next();

 private:
  std::uint32_t pid_;
  std::atomic<std::uint16_t> value_{0};
};

// The process-wide counter, seeded from this process's id.
PortCounter& process_port_counter();
std::uint16_t next_local_port();

class LaserClient {
 public:
  // Takes two port values p1, p2; binds the connecting socket to
  // 0.0.0.0:p1 and listens on 0.0.0.0:p2 (nothing ever accepts there) for
  // the client's life; connects to `ip`:12813 with no time-out of its own.
  // `ip` must be a strict dotted-decimal IPv4 address. Throws LinkError with
  // the failing step's system or parser text.
  // Its time limits are kept on `clock`.
  static asio::awaitable<LaserClient> connect(std::string ip, PortCounter& ports = process_port_counter(),
                                              std::uint16_t control_port = CONTROL_PORT,
                                              const runtime::Clock& clock = runtime::steady_clock());

  const std::string& ip() const { return ip_; }
  // Bytes the system holds for the stream that no call has read yet (a late
  // answer waits there until the next call drops it). For the tests; call
  // it only while no call runs.
  std::size_t waiting_bytes() const;
  std::uint16_t local_port() const { return local_port_; }
  std::uint16_t listener_port() const { return listener_port_; }

  // Sends `command` and returns the first frame that comes back. Bytes that
  // were already waiting (a late answer to an earlier call) are discarded
  // first. The whole call, the wait for the stream lock included, is bounded
  // by `timeout`. Throws LinkError: the time-out text, "Connection closed",
  // a system error text, or a reply-too-long text.
  asio::awaitable<LaserFrame> send_command(LaserCommand command,
                                           std::chrono::seconds timeout = SEND_COMMAND_TIMEOUT) const;

  // Uploads the file at `path`: its size is measured once, before anything
  // is sent, and exactly that many bytes go out (a file that changes on the
  // way fails). File work runs on `blocking`. `progress` gets every changed
  // percent from 0 to 100. Throws LinkError; nothing is reported after a
  // failure.
  asio::awaitable<void> upload(std::filesystem::path path, asio::thread_pool& blocking,
                               UploadProgressReporter::Emit progress, UploadOptions options = {}) const;

 private:
  struct Stream {
    explicit Stream(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    runtime::AsyncMutex lock;
    asio::ip::tcp::socket socket;
  };
  LaserClient(std::string ip, asio::ip::tcp::socket stream, asio::ip::tcp::acceptor listener,
              std::uint16_t local_port, std::uint16_t listener_port, const runtime::Clock& clock);

  std::string ip_;
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::uint16_t local_port_ = 0;
  std::uint16_t listener_port_ = 0;
  const runtime::Clock* clock_;
};

}  // namespace qvl::zovid
