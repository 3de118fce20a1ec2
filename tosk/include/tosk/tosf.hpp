// The TOSF file service's wire format (request, reply, the size of a pull)
// and the datagram push's pure parts: what a received datagram means to a
// push, and the sender's window over an injected clock. No I/O; everything
// here may be used from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tosk/wire.hpp"

namespace qvl::runtime {
class Clock;
}

namespace qvl::tosk {

using FileBytes = std::vector<std::uint8_t>;
using FileByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t TCP_CHUNK = 64 * 1024;
inline constexpr std::size_t PROGRESS_QUEUE_SLOTS = 16;
inline constexpr std::size_t FILE_DATA_PAYLOAD = 1200;
inline constexpr std::uint64_t SEND_WINDOW = 76800;
// One reused datagram buffer, large enough for any UDP datagram.
inline constexpr std::size_t FILE_RECV_BUFFER = 64 * 1024;
// The path length field of a request and of FileOpen is 16 bits.
inline constexpr std::size_t MAX_REMOTE_PATH = 65535;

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
  // What the limits are counted on; none is the steady clock.
  const runtime::Clock* clock = nullptr;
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

// ---- the datagram route ----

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

}  // namespace qvl::tosk
