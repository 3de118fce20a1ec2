#pragma once
// A simulated machine controller: the discovery responder (UDP 12810), the
// control port (TCP 12813) and the file-data port (TCP 12811), each bound to
// one address of its own. It checks what it receives as strictly as the
// machine would, records everything, and can be told to misbehave.
//
// Runs on the executor it is given; the observers are safe from any thread.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zovid/codec.hpp"

namespace qvl::sim {

// What the machine does with one control frame.
enum class ControlReply {
  Ack,               // one answering frame
  Silent,            // nothing
  Split,             // the answer in three writes, some milliseconds apart
  JunkPrefix,        // junk, then the answer, in one write
  TwoFrames,         // two answers in one write
  Close,             // closes the control connection instead
  Junk,              // a flood of bytes without any frame head
};

struct ControlStep {
  ControlReply reply = ControlReply::Ack;
  std::chrono::milliseconds delay{0};
};

struct ZovidMachineOptions {
  std::string address = "127.0.0.1";  // TCP ports; also the discovery socket unless below
  std::string discovery_bind;         // e.g. "0.0.0.0" to hear broadcasts; empty: `address`
  bool discovery = true;
  bool control = true;
  bool data = true;

  std::string name = "Vantrel";
  std::string serial_number = "QV0001";
  std::array<std::uint8_t, 4> lan_address{10, 0, 0, 1};

  // Discovery faults.
  bool discovery_silent = false;
  std::chrono::milliseconds reply_delay{0};  // after the probe that is answered
  bool answer_first_probe_only = false;
  bool junk_datagrams = false;  // malformed replies (59, 61 bytes, bad head, bad tail) first

  // Control faults: step i for the i-th frame, the last one for all after it.
  std::vector<ControlStep> control_steps{ControlStep{}};

  // Data faults.
  bool never_close_data = false;  // keeps the data connection open after its end
  // Closes the data connection only this long after its end, so the
  // sender's last progress stays on show for a while.
  std::chrono::milliseconds data_close_delay{0};
  // Reads only this many bytes of a data connection, then stops reading and
  // keeps it open (a stalled firmware, a full store). The data port then
  // has a small receive buffer, so the sender's window closes soon.
  std::optional<std::uint64_t> data_read_limit;
};

// One upload header as the machine read it off the control connection.
struct SeenHeader {
  zovid::FileKind kind{};
  std::uint32_t size = 0;
  std::u16string name_units;
  std::string name;  // UTF-8
};

// One finished data connection.
struct SeenData {
  std::optional<SeenHeader> header;  // the newest header before the connection came
  std::uint64_t bytes = 0;
  std::uint64_t fnv1a = 0;  // of the bytes in order
  std::size_t largest_read = 0;
};

class ZovidMachine {
 public:
  ZovidMachine(asio::any_io_executor ex, ZovidMachineOptions options);
  ~ZovidMachine();
  ZovidMachine(const ZovidMachine&) = delete;
  ZovidMachine& operator=(const ZovidMachine&) = delete;

  // Binds every enabled port (throws asio::system_error) and starts serving.
  // The sockets live in the network namespace of the calling thread.
  void start();
  // Closes every socket; safe to call twice.
  void stop();

  const ZovidMachineOptions& options() const { return options_; }

  // ---- observations ----
  std::size_t probes() const;
  std::vector<asio::ip::udp::endpoint> probe_sources() const;
  std::vector<std::vector<std::uint8_t>> control_frames() const;  // raw, in order
  std::vector<SeenHeader> headers() const;
  std::vector<SeenData> uploads() const;
  std::vector<std::uint16_t> control_peer_ports() const;
  std::size_t control_connections_closed() const;  // ends seen from our side
  std::size_t replies_sent() const;                // control answers written
  std::size_t data_connections() const;
  // Anything that breaks the protocol: a bad probe, a frame that is not an
  // upload header, data without a header, a byte count off the header.
  std::vector<std::string> violations() const;

  // Wait (from a test thread) until the predicate over this machine holds.
  bool wait_until(const std::function<bool(const ZovidMachine&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Helpers for tests.
  static std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h = 14695981039346656037ull);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  ZovidMachineOptions options_;
};

}  // namespace qvl::sim
