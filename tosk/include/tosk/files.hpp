// File push and pull through the controller's TOSF file service (TCP), with
// the push falling back to TOSK datagrams (FileOpen, FileData, FileAck,
// FileResult) when no TCP connection can be made.
//
// The TOSF codec and the datagram sender's window are pure and may be used
// from any thread; the transfers run as coroutines with their file work on
// the runtime's blocking pool.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/bounded_queue.hpp"

namespace qvl::shell {
class App;
struct InvokeRequest;
}  // namespace qvl::shell

namespace qvl::tosk {

struct ToskState;

using FileBytes = std::vector<std::uint8_t>;
using FileByteView = std::span<const std::uint8_t>;

inline constexpr std::uint16_t FILE_SERVICE_PORT = 27185;
inline constexpr std::size_t TCP_CHUNK = 64 * 1024;
inline constexpr std::size_t PROGRESS_QUEUE_SLOTS = 16;
inline constexpr std::size_t FILE_DATA_PAYLOAD = 1200;
inline constexpr std::uint64_t SEND_WINDOW = 76800;
// One reused datagram buffer, large enough for any UDP datagram.
inline constexpr std::size_t FILE_RECV_BUFFER = 64 * 1024;
// The path length field of a request and of FileOpen is 16 bits.
inline constexpr std::size_t MAX_REMOTE_PATH = 65535;

inline constexpr const char* TRANSFER_TIMEOUT = "aktarım zaman aşımı (30 sn)";
inline constexpr const char* EARLY_EOF = "early eof";
inline constexpr const char* PULL_CLOSED_EARLY = "bağlantı erken kapandı";
inline constexpr const char* FILE_OPEN_NO_ANSWER = "server'dan yanıt alınamadı (FileOpen)";
inline constexpr const char* TCP_CONNECT_TIMEOUT = "TCP bağlantı zaman aşımı";

// The time limits of a transfer; tests shorten them.
struct TransferTiming {
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(3);
  // A TCP transfer that moves no byte for this long ends with TRANSFER_TIMEOUT.
  std::chrono::steady_clock::duration tcp_idle_limit = std::chrono::seconds(30);
  int open_attempts = 50;
  std::chrono::steady_clock::duration open_wait = std::chrono::milliseconds(200);
  std::chrono::steady_clock::duration receive_wait = std::chrono::milliseconds(50);
  std::chrono::steady_clock::duration rewind_interval = std::chrono::milliseconds(200);
  std::chrono::steady_clock::duration stall_limit = std::chrono::seconds(15);
};

// ---- TOSF codec ----

enum class TosfOp : std::uint8_t { Push = 1, Pull = 2 };

struct TosfRequest {
  TosfOp op = TosfOp::Push;
  std::string path;
  std::optional<std::uint64_t> size;  // push only
  bool operator==(const TosfRequest&) const = default;
};

struct TosfReply {
  std::uint8_t status = 0;
  FileBytes message;  // as sent; may not be valid UTF-8
  bool operator==(const TosfReply&) const = default;
};

// Decoding contract: one whole message and the bytes it used, "need more"
// with nothing consumed, or a protocol error.
struct NeedMore {};
struct DecodeError {
  std::string reason;
};
template <class T>
struct Decoded {
  T value;
  std::size_t used = 0;
};
template <class T>
using DecodeResult = std::variant<Decoded<T>, NeedMore, DecodeError>;

// "TOSF", op, u16 path length, path, and for a push the u64 size. Nothing
// when the path is longer than MAX_REMOTE_PATH or a push has no size.
std::optional<FileBytes> encode_tosf_request(const TosfRequest& request);
// Strict: the magic, a known op, a UTF-8 path, the size of a push.
DecodeResult<TosfRequest> decode_tosf_request(FileByteView bytes);

// status, u16 message length, message (cut at 65535 bytes).
FileBytes encode_tosf_reply(const TosfReply& reply);
DecodeResult<TosfReply> decode_tosf_reply(FileByteView bytes);

// The size that follows a pull's success reply.
FileBytes encode_u64_be(std::uint64_t value);
std::uint64_t decode_u64_be(FileByteView bytes);  // the first 8 bytes

// UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(FileByteView bytes);

// ---- the datagram route ----

// The process id, then counting on from it: every push has its own id.
std::uint32_t next_transfer_id();
std::uint32_t process_id();

// What a received datagram means to push `id`.
struct FileOther {};
struct FileAcked {
  std::uint64_t acked = 0;
};
struct FileFinished {
  std::uint8_t status = 0;
  std::string message;
};
using FileReplyKind = std::variant<FileOther, FileAcked, FileFinished>;
FileReplyKind classify_file_reply(FileByteView datagram, std::uint32_t id);

// The datagram sender's window over an injected clock: what to send next,
// the acknowledged offset, the rewind to it and the stall limit.
class UdpPushWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // `acked` is the controller's offset from its answer to FileOpen (kept at
  // most `size`); sending starts there.
  UdpPushWindow(std::uint64_t size, std::uint64_t acked, Clock::time_point now, const TransferTiming& timing);

  // The next FileData as [offset, end), moving the next offset on; nothing
  // while the window past the acknowledged offset is full or all is sent.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> next_slice();
  // True when `acked` raised the acknowledged offset (which stays at most
  // the size).
  bool on_ack(std::uint64_t acked, Clock::time_point now);
  // No acknowledgement progress for longer than the stall limit.
  bool stalled(Clock::time_point now) const;
  // Back to the acknowledged offset when nothing was acknowledged, and no
  // rewind happened, for longer than the rewind interval.
  void maybe_rewind(Clock::time_point now);

  std::uint64_t size() const { return size_; }
  std::uint64_t acked() const { return acked_; }
  std::uint64_t next() const { return next_; }

 private:
  std::uint64_t size_;
  std::uint64_t acked_;
  std::uint64_t next_;
  Clock::time_point last_progress_;
  Clock::time_point last_rewind_;
  Clock::duration rewind_interval_;
  Clock::duration stall_limit_;
};

// ---- local files ----

// A local file for the transfers. Blocking: call it on the blocking pool.
// Error texts are the system's. A file opened for reading may meanwhile be
// read, written, renamed or deleted by others (on Windows it is opened with
// read, write and delete sharing).
class LocalFile {
 public:
  LocalFile() = default;
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  static std::variant<LocalFile, std::string> open_read(const std::string& path);
  // A new file for writing; fails when the path exists.
  static std::variant<LocalFile, std::string> create_new(const std::string& path);

  std::variant<std::uint64_t, std::string> size() const;
  // Up to `n` bytes at `offset`; fewer only at the end of the file.
  std::variant<std::size_t, std::string> read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const;
  std::optional<std::string> write_all(const std::uint8_t* data, std::size_t n);
  // The file's data written out to the storage device.
  std::optional<std::string> sync();
  void close();
  bool is_open() const;

  static std::optional<std::string> remove(const std::string& path);
  // Renames `from` over `to`, replacing a file there.
  static std::optional<std::string> replace(const std::string& from, const std::string& to);

 private:
  std::intptr_t handle_ = -1;
};

// ---- transfers ----

// One progress report: bytes done and the total.
struct TransferProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// {"path":..,"acked":n,"size":n} and {"path":..,"received":n,"size":n}
std::string push_progress_json(const std::string& path, std::uint64_t acked, std::uint64_t size);
std::string pull_progress_json(const std::string& path, std::uint64_t received, std::uint64_t size);

using TransferResult = std::variant<std::uint64_t, std::string>;

// Pushes `local_path` to `remote_path` on the controller at `target` (its
// TOSK address): over TCP to FILE_SERVICE_PORT, or over datagrams to
// `target` when no TCP connection can be made. Owns the progress queue's
// sender and closes it before it returns. Run it on a strand.
asio::awaitable<TransferResult> push_to_device(asio::thread_pool& blocking, asio::ip::udp::endpoint target,
                                               std::string local_path, std::string remote_path,
                                               runtime::Sender<TransferProgress> progress, std::uint32_t id,
                                               TransferTiming timing = {});

// The command bodies. The answer comes after the last progress event.
asio::awaitable<TransferResult> push_file(shell::App& app, std::shared_ptr<ToskState> state, std::string local_path,
                                          std::string remote_path, std::optional<std::string> serial,
                                          TransferTiming timing = {});
asio::awaitable<TransferResult> pull_file(shell::App& app, std::shared_ptr<ToskState> state, std::string remote_path,
                                          std::string local_path, std::optional<std::string> serial,
                                          TransferTiming timing = {});

// The dispatcher rows of serial_open, serial_write, serial_close, push_file
// and pull_file: false for any other name.
bool dispatch_serial_and_files(shell::App& app, shell::InvokeRequest& request);

}  // namespace qvl::tosk
