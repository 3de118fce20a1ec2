#pragma once
// One RFB client connection over Asio: the handshake, then a session of
// three actors on the connection's strand. The reader decodes the server's
// messages and hands each rectangle to the sink in arrival order; the
// writer sends incremental refresh requests at most every REFRESH_INTERVAL
// and the pointer events queued for it, unchanged and in order; the pointer
// forwarder moves events from the VNC input queue to the writer. Neither
// side waits for the other, so a slow page never holds back pointer input.
//
// stop() ends everything silently; the end of the connection ends it with
// exactly one Sink::ended(). Nothing reaches the sink after either.

#include "vnc/rfb.hpp"
#include "vnc/zrle.hpp"

#include "app/records.hpp"

#include "runtime/async_mutex.hpp"
#include "runtime/bounded_queue.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace qvl::vnc {

using namespace std::chrono_literals;

inline constexpr auto REFRESH_INTERVAL = 17ms;
inline constexpr auto CONNECT_TIMEOUT = 10s;
inline constexpr auto HANDSHAKE_TIMEOUT = 10s;

inline constexpr const char* CONNECT_TIMED_OUT = "connect timed out";
inline constexpr const char* HANDSHAKE_TIMED_OUT = "RFB handshake timed out";
inline constexpr const char* CANCELLED_TEXT = "bağlantı iptal edildi";

// What a session hands on. Called on the connection's strand.
class Sink {
 public:
  virtual ~Sink() = default;
  // One decoded rectangle; the reader waits for it before it goes on.
  virtual asio::awaitable<void> image(app::ImageData image) = 0;
  // The connection has ended (not after stop()). Must not wait.
  virtual void ended() = 0;
};

// A connection's failure during open(); what() is the answer's text.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using PointerInput = runtime::Guard<runtime::Receiver<app::PointerEvent>>;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // `password` is sent when the server asks for VNC Authentication (its
  // first 8 bytes). Always made with std::make_shared.
  Client(asio::any_io_executor ex, std::string password);
  virtual ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to the first address of host:port that answers (within
  // CONNECT_TIMEOUT) and runs the handshake (within HANDSHAKE_TIMEOUT):
  // version, security, ClientInit (not shared), ServerInit, SetPixelFormat,
  // SetEncodings [ZRLE] and a full, non-incremental FramebufferUpdateRequest.
  // Throws ClientError; after stop() its text is CANCELLED_TEXT.
  asio::awaitable<void> open(std::string host, std::string port);
  // Shorter bounds for tests; call before open().
  void set_timeouts(std::chrono::steady_clock::duration connect, std::chrono::steady_clock::duration handshake) {
    connect_timeout_ = connect;
    handshake_timeout_ = handshake;
  }

  // Starts the session; `input` is the locked VNC input queue, held until
  // the session ends. Does nothing (drops `input`) after stop().
  void start(std::shared_ptr<Sink> sink, PointerInput input);

  // Ends the connection and every actor without a word to the sink. Any
  // thread; idempotent.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  Version version() const { return version_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  const std::string& desktop_name() const { return name_; }

 private:
  enum class Timeout { None, Connect, Handshake };

  asio::awaitable<void> open_on_strand(std::string host, std::string port);
  asio::awaitable<void> handshake();
  asio::awaitable<void> read_exact(std::uint8_t* p, std::size_t n);
  asio::awaitable<void> write_all(const Bytes& b);
  [[noreturn]] void fail_io(const std::error_code& ec);
  void arm_deadline(Timeout which, std::chrono::steady_clock::duration after);

  asio::awaitable<void> reader(std::shared_ptr<Sink> sink);
  asio::awaitable<void> writer();
  asio::awaitable<void> forwarder(PointerInput input);
  void end(const std::shared_ptr<Sink>& sink);  // strand
  void close_all();                             // strand

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer wake_;  // the writer's: next refresh, or cancelled for input
  asio::cancellation_signal forwarder_cancel_;
  std::string password_;
  std::chrono::steady_clock::duration connect_timeout_ = CONNECT_TIMEOUT;
  std::chrono::steady_clock::duration handshake_timeout_ = HANDSHAKE_TIMEOUT;
  std::atomic<bool> stopped_{false};
  Timeout timed_out_ = Timeout::None;
  Version version_{};
  std::uint16_t width_ = 0, height_ = 0;
  std::string name_;
  std::deque<Bytes> outgoing_;  // pointer events for the writer (strand)
  ZrleDecoder zrle_;
};

}  // namespace qvl::vnc
