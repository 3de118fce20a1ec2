#pragma once
// One RFB client connection over Asio: the handshake, then a session of
// three actors on the connection's strand. The reader decodes the server's
// messages and hands each rectangle to the sink in arrival order; the
// writer sends incremental refresh requests at most every REFRESH_INTERVAL
// and the pointer events queued for it, unchanged and in order; the pointer
// forwarder moves events from the VNC input queue to the writer. Neither
// side waits for the other, so a slow page never holds back pointer input.
// The forwarder takes from the queue only while fewer than
// MAX_WAITING_POINTER_EVENTS wait for the writer: a server that stops
// reading leaves the queue full and its senders waiting, nothing grows.
//
// stop() ends everything silently; the end of the connection ends it with
// exactly one Sink::ended(), and so does a server that takes no byte of a
// write for WRITE_STALL_TIMEOUT (its socket has TCP keep-alive too, for a
// host that vanishes while the session is quiet). At the end the pointer
// events waiting for the writer and those in the VNC input queue are
// dropped: they were meant for a server that is gone. Nothing reaches the sink after either. Every
// limit is kept on the Clock given at construction.
//
// The handshake throws (ClientError, with the codec's RfbError text) where
// the rest of the tree returns a Result: it is a chain of reads and replies,
// any of which ends the connection, and start_vnc catches once. Once the
// session runs nothing is thrown: its end goes to Sink::ended().

#include "vnc/rfb.hpp"
#include "vnc/zrle.hpp"

#include "app/contract/records.hpp"

#include "runtime/async_mutex.hpp"
#include "runtime/bounded_queue.hpp"
#include "runtime/clock.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace qvl::vnc {

using namespace std::chrono_literals;

inline constexpr auto REFRESH_INTERVAL = 17ms;
inline constexpr auto CONNECT_TIMEOUT = 10s;
inline constexpr auto HANDSHAKE_TIMEOUT = 10s;
// A write the server takes no byte of for this long ends the session as a
// lost connection does. A working server reads a refresh request every
// REFRESH_INTERVAL; one that has left its socket buffers full for 10 s is
// hung, and the operator would only see the picture stop.
inline constexpr auto WRITE_STALL_TIMEOUT = 10s;
inline constexpr const char* WRITE_STALLED_TEXT = "the VNC server stopped reading (nothing taken for 10 s)";
// Encoded pointer events that may wait for the writer; while as many wait,
// the rest stay in the VNC input queue.
inline constexpr std::size_t MAX_WAITING_POINTER_EVENTS = 64;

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
  // first 8 bytes). Always made with std::make_shared; `clock` outlives it.
  Client(asio::any_io_executor ex, std::string password, const runtime::Clock& clock = runtime::steady_clock());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Looks host:port up (runtime::lookup_host: a literal at once, a name on a
  // thread of its own) and connects to the first address that answers, both
  // within CONNECT_TIMEOUT: at the limit the socket is closed, so no further
  // address is tried, and runs the handshake (within HANDSHAKE_TIMEOUT):
  // version, security, ClientInit (not shared), ServerInit, SetPixelFormat,
  // SetEncodings [ZRLE] and a full, non-incremental FramebufferUpdateRequest.
  // Throws ClientError; after stop() its text is CANCELLED_TEXT.
  asio::awaitable<void> open(std::string host, std::string port);
  // Shorter bounds for tests; call before open().
  void set_timeouts(runtime::Clock::duration connect, runtime::Clock::duration handshake) {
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
  // Stopped or ended, and every actor has returned: nothing more can reach
  // the sink, and the input queue has been let go of.
  bool finished() const { return stopped() && actors_.load(std::memory_order_acquire) == 0; }
  // The most encoded pointer events that have waited for the writer at once.
  std::size_t most_pointer_events_waiting() const { return most_waiting_.load(std::memory_order_relaxed); }

  Version version() const { return version_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  const std::string& desktop_name() const { return name_; }

 private:
  using Addresses = std::vector<asio::ip::tcp::endpoint>;

  enum class Timeout { None, Connect, Handshake };

  asio::awaitable<void> open_on_strand(std::string host, std::string port);
  asio::awaitable<Addresses> lookup(const std::string& host, const std::string& port);
  asio::awaitable<void> handshake();
  asio::awaitable<void> read_exact(std::uint8_t* p, std::size_t n);
  asio::awaitable<void> write_all(const Bytes& b);
  [[noreturn]] void fail_io(const std::error_code& ec);
  void arm_deadline(Timeout which, runtime::Clock::duration after);

  asio::awaitable<void> reader(std::shared_ptr<Sink> sink);
  asio::awaitable<void> writer(std::shared_ptr<Sink> sink);
  asio::awaitable<bool> send(const std::shared_ptr<Sink>& sink, const Bytes& bytes);
  asio::awaitable<void> forwarder(PointerInput input);
  void queue_pointer(const app::PointerEvent& e);  // strand
  void end(const std::shared_ptr<Sink>& sink);     // strand
  void close_all();                                // strand

  const runtime::Clock& clock_;
  // A strand over the runtime's own executor type where there is one: small
  // enough for any_io_executor to hold without a heap copy per operation.
  asio::any_io_executor strand_;
  asio::ip::tcp::socket socket_;
  runtime::Timer deadline_;
  runtime::Timer wake_;       // the writer's: next refresh, or cancelled for input
  asio::steady_timer room_;   // the forwarder's: never expires, cancelled when the writer takes a batch
  asio::cancellation_signal lookup_cancel_, reader_cancel_, forwarder_cancel_;
  std::string password_;
  runtime::Clock::duration connect_timeout_ = CONNECT_TIMEOUT;
  runtime::Clock::duration handshake_timeout_ = HANDSHAKE_TIMEOUT;
  std::atomic<bool> stopped_{false};
  std::atomic<int> actors_{0};
  std::atomic<std::size_t> most_waiting_{0};
  Timeout timed_out_ = Timeout::None;
  Version version_{};
  std::uint16_t width_ = 0, height_ = 0;
  std::string name_;
  // The writer's buffers (strand), sized once: pointer events waiting, the
  // batch being written, and the refresh request for the whole screen.
  Bytes waiting_, sending_, refresh_request_;
  std::size_t waiting_count_ = 0;
  ZrleDecoder zrle_;
};

}  // namespace qvl::vnc
