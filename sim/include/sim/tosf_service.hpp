// A simulated controller's file services on a loopback address of their own:
// the TOSF service over TCP (push and pull) and the file push over TOSK
// datagrams (FileOpen, FileData, FileAck, FileResult). Both parse what they
// receive on their own, as strictly as the controller would, and record it;
// both can be told to misbehave: no answer, a late or failing status, loss,
// an early close, a stall in the middle of a transfer.
//
// Each runs on its own thread and io_context; every method is thread-safe.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tosk/message.hpp"

namespace qvl::sim {

// ---- TCP ----

struct TosfServiceOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 27185;
  // The listen queue is kept full and nothing is accepted: connects hang.
  bool hang_connect = false;

  // The reply to every request; for a pull, a missing file gets status 2.
  std::uint8_t status = 0;
  tosk::Bytes message;  // may be invalid UTF-8 on purpose
  std::chrono::milliseconds reply_delay{0};
  bool no_reply = false;   // takes the request (and a push's data), then says nothing
  bool cut_reply = false;  // closes after the first byte of the reply

  // Faults in the data, counted in file bytes from the start of the content.
  std::optional<std::uint64_t> close_after;  // the connection is closed there
  std::optional<std::uint64_t> stall_after;  // nothing more moves, the connection stays open
  std::uint64_t extra_bytes = 0;             // pull: sent behind the file's bytes
  std::optional<std::uint64_t> announce_size;  // pull: this size in place of the file's

  bool keep_pushed = true;  // false: pushed bytes are only counted and digested
  bool digest = true;       // false: not even digested (benchmarks)
};

struct TosfTransfer {
  tosk::Bytes request;  // the request bytes as they came, size field included
  std::uint8_t op = 0;
  std::string path;
  std::optional<std::uint64_t> size;
  std::uint64_t content_bytes = 0;  // pushed bytes read, or pulled bytes sent
  std::string sha256;               // of the pushed bytes
  bool complete = false;            // the whole file moved and the reply went out
  // Bytes the client sent where it should have sent none (behind a push's
  // S bytes, or after a pull's request).
  std::uint64_t unexpected_bytes = 0;
  std::vector<std::string> violations;
};

class TosfService {
 public:
  explicit TosfService(TosfServiceOptions options);
  ~TosfService();
  TosfService(const TosfService&) = delete;
  TosfService& operator=(const TosfService&) = delete;

  asio::ip::tcp::endpoint endpoint() const;

  // A file that pulls can fetch.
  void put_file(const std::string& path, tosk::Bytes content);
  // What a push stored (keep_pushed).
  std::optional<tosk::Bytes> pushed(const std::string& path) const;

  // Transfers whose connection has ended.
  std::vector<TosfTransfer> transfers() const;
  bool wait_transfers(std::size_t count, std::chrono::milliseconds timeout);
  int accepted() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// ---- datagrams ----

struct TosfDatagramOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 27183;

  enum class OpenAnswer { Ack, Result, Nothing };
  OpenAnswer open_answer = OpenAnswer::Ack;
  std::uint64_t resume_at = 0;  // the offset acknowledged in the answer to FileOpen
  // The FileResult at the end (or the answer to FileOpen with Result).
  std::uint8_t result_status = 0;
  std::string result_message;
  bool no_result = false;  // acknowledges every byte, never sends FileResult
  // The last FileAck claims this many bytes more than the file has.
  std::uint64_t overshoot_ack = 0;
  // Acknowledges nothing beyond this offset (and drops the data past it).
  std::optional<std::uint64_t> stall_after;
  // Every answer to FileOpen is preceded by a FileAck of another transfer and
  // a datagram that does not decode.
  bool noise = false;

  double loss = 0;  // FileData lost on the way in (0..1)
  std::uint32_t seed = 1;
  std::uint32_t ack_every = 16;  // in-order datagrams per FileAck
  std::chrono::milliseconds ack_delay{2};  // a FileAck at the latest this long after unacknowledged data
  bool keep_data = true;
};

// One transfer id as the service saw it.
struct TosfDatagramTransfer {
  tosk::FileOpen open;  // the first FileOpen of the id
  std::optional<std::uint64_t> first_offset;
  std::uint64_t acked = 0;  // in-order bytes taken
  tosk::Bytes content;      // the bytes taken, from the first offset on (keep_data)
  std::string sha256;       // of the bytes taken, once complete
  bool complete = false;
};

struct TosfDatagramStats {
  std::vector<std::chrono::steady_clock::time_point> file_opens;
  std::vector<tosk::FileOpen> opens;
  std::uint64_t data_datagrams = 0;
  std::uint64_t data_bytes = 0;  // payload bytes received, resends included
  std::uint64_t lost = 0;        // dropped by the loss model
  std::uint64_t resent = 0;      // datagrams at an offset already seen
  std::map<std::uint32_t, TosfDatagramTransfer> transfers;
  std::vector<std::string> violations;
};

class TosfDatagramService {
 public:
  explicit TosfDatagramService(TosfDatagramOptions options);
  ~TosfDatagramService();
  TosfDatagramService(const TosfDatagramService&) = delete;
  TosfDatagramService& operator=(const TosfDatagramService&) = delete;

  asio::ip::udp::endpoint endpoint() const;
  TosfDatagramStats stats() const;
  // Until `count` transfers are complete.
  bool wait_complete(std::size_t count, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl::sim
