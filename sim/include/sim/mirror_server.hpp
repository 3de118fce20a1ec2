#pragma once
// A simulated mirroring server of an older controller: the launcher
// connection (handshake, then video packets) and the control connection on
// one listener, and beside it the controller's updater service. Both check
// what they receive strictly: a control message of an unknown type or cut
// short, a wrong magic or a short package is a violation. Both can be
// scripted to fall silent, close early or send what a broken peer would.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvl::sim {

using Bytes = std::vector<std::uint8_t>;

// One video packet as the launcher sends it.
struct MirrorPacket {
  std::uint64_t pts = 0;
  bool is_config = false;
  bool keyframe = false;
  Bytes payload;
  // Written into the size field in place of payload.size() when set (the
  // payload is then not sent).
  std::optional<std::uint32_t> announced_size;
};

// The 12-byte header and the payload.
Bytes mirror_packet_bytes(const MirrorPacket& p);

// An H.264 stream (start-code form) as the launcher sends it: SPS and PPS in
// one config packet, each picture as one packet (IDR with the key-frame
// flag), time stamps in microseconds at `fps`.
std::vector<MirrorPacket> mirror_packets_from_h264(const Bytes& annex_b, unsigned fps);

struct MirrorScript {
  enum class Launcher {
    Stream,               // handshake, then the packets
    Silent,               // accepts and sends nothing
    CloseAfterHandshake,  // handshake, then closes the launcher connection
  };
  Launcher launcher = Launcher::Stream;
  // The handshake waits until release_handshake() (a launcher as slow as the
  // test needs).
  bool hold_handshake = false;
  std::uint8_t first_byte = 0;
  Bytes name_field = Bytes(64, 0);  // exactly 64 bytes
  Bytes codec{0x68, 0x32, 0x36, 0x34};
  std::uint32_t width = 1080;
  std::uint32_t height = 1920;
  // Sends only this many bytes of the handshake, then closes the launcher
  // connection.
  std::optional<std::size_t> handshake_cut;
  std::vector<MirrorPacket> packets;
  std::chrono::microseconds packet_gap{0};
  // Ends the stream after the packets (the sending side is shut down).
  bool close_after_packets = false;
  // The control connection is accepted but never read.
  bool unread_control = false;
  // After the handshake, nothing more is accepted and the accept queue is
  // filled, so a control connect is left unanswered.
  bool refuse_control = false;
};

// The name field: `name` then NULs up to 64 bytes.
Bytes mirror_name_field(const std::string& name);

class MirrorServer {
 public:
  MirrorServer(asio::any_io_executor ex, asio::ip::tcp::endpoint at, MirrorScript script);
  ~MirrorServer();
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
  std::string serial() const;  // "address:port"
  void set_script(MirrorScript script);

  // Launcher connections accepted so far, and control connections.
  int launchers() const;
  int controls() const;
  // Connections of each kind still open from the client's side.
  int live_launchers() const;
  int live_controls() const;
  // Every whole control message received, in order, over all connections.
  std::vector<Bytes> control_messages() const;
  // Raw bytes of each control connection, in order of acceptance.
  std::vector<Bytes> control_streams() const;
  std::vector<std::string> violations() const;
  // When each video packet's write began, in order, over all sessions.
  std::vector<std::chrono::steady_clock::time_point> packet_times() const;
  // Closes the current launcher connections (as a controller restart would).
  void close_launchers();
  // Closes the current control connections; the video goes on.
  void close_controls();
  // Lets held handshakes go, now and from now on.
  void release_handshake();
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  asio::ip::tcp::endpoint endpoint_;
};

struct UpdaterScript {
  enum class Reply {
    Send,              // `reply` after the package
    Silent,            // reads the package and never answers
    HeaderThenClose,   // the first three bytes of `reply`, then closes
    CloseAtOnce,       // closes before reading anything
    CloseAfterHeader,  // reads the nine header bytes, then resets the connection
  };
  Reply mode = Reply::Send;
  Bytes reply{0x00, 0x00, 0x02, 'o', 'k'};
  // Nothing is accepted and the accept queue is full, so a connect is left
  // unanswered.
  bool unanswered_connect = false;
};

struct UpdaterUpload {
  std::uint8_t service_id = 0;
  Bytes header;           // the nine header bytes as received
  std::size_t length = 0; // package bytes received
  std::uint64_t checksum = 0;  // FNV-1a of the package
  Bytes head;             // the package's first bytes (up to 64)
};

class UpdaterService {
 public:
  UpdaterService(asio::any_io_executor ex, asio::ip::tcp::endpoint at, UpdaterScript script);
  ~UpdaterService();
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
  int connections() const;
  std::vector<UpdaterUpload> uploads() const;
  std::vector<std::string> violations() const;
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  asio::ip::tcp::endpoint endpoint_;
};

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size, std::uint64_t h = 1469598103934665603ull);

}  // namespace qvl::sim
