// A simulated machine controller speaking TOSK over UDP on a loopback
// address of its own: answers Hello with Config, streams real H.264 cut into
// VideoFragments, resends on Nack, goes on at the next key frame on
// KeyframeRequest (or starts over at the first), streams again from the
// start for a Hello after a Disconnect (a new session), and records every
// datagram it receives. Faults on demand:
// loss, reordering, duplicates, silence, no answer at all.
//
// It runs on its own thread and io_context; every method is thread-safe.
#pragma once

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

#include "sim/tosk_controller_stream.hpp"
#include "sim/tosk_datagram_log.hpp"
#include "tosk/message.hpp"

namespace qvl::sim {

struct ToskControllerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: chosen by the system
  std::uint32_t width = 1080;
  std::uint32_t height = 1920;

  enum class HelloReply { Config, HeartbeatFirst, Nothing };
  HelloReply hello_reply = HelloReply::Config;

  // Messages to stream once Config is out, paced at `fps` pictures a second.
  std::vector<Bytes> stream;
  double fps = 30;
  unsigned loops = 1;  // plays the stream this many times
  // When above 0, the stream also stops this long after it started (a
  // key-frame restart skips pictures, so loops alone end a lossy run early).
  double play_seconds = 0;
  std::size_t fragment_size = 1200;
  std::uint32_t first_id = 0;

  // Faults, per fragment datagram (resends too).
  double loss = 0;
  double reorder = 0;  // a fragment is held back behind the next one
  double duplicate = 0;
  std::uint32_t seed = 1;
  bool honour_nack = true;
  bool honour_keyframe_request = true;
  // The stream's next group of parameter sets and key frame is where a
  // key-frame request restarts it; with this set, a request finds none
  // ahead and starts the stream over at its first (for a stream made with
  // one key frame only: key frames only when asked).
  bool restart_from_top = false;
};

struct ReceivedDatagram {
  SimClock::time_point at;
  tosk::Bytes bytes;
  std::optional<tosk::ToskMessage> message;  // nothing when it does not decode
};

// When the last fragment of a streamed message first left.
struct SentMessage {
  std::uint32_t id;
  int nal_type;
  SimClock::time_point last_fragment_at;
  // Where in the stream it is, and in which play of it (a key-frame restart
  // skips messages, so the id alone does not say).
  std::size_t position = 0;
  unsigned loop = 0;
};

class ToskController {
 public:
  explicit ToskController(ToskControllerOptions options);
  ~ToskController();
  ToskController(const ToskController&) = delete;
  ToskController& operator=(const ToskController&) = delete;

  asio::ip::udp::endpoint endpoint() const;
  // "127.0.0.N:port", as the front end would pass it.
  std::string address_text() const;

  std::vector<ReceivedDatagram> received() const { return log().records(); }
  void clear_received() { log().clear(); }
  // What was received so far, forgotten here (a long soak's record would grow).
  std::vector<ReceivedDatagram> take_received() { return log().take(); }
  // Waits until `done` holds for what was received so far.
  bool wait_received(const std::function<bool(const std::vector<ReceivedDatagram>&)>& done,
                     std::chrono::milliseconds timeout) {
    return log().wait(done, timeout);
  }
  // Received messages of one kind.
  template <class M>
  std::vector<std::pair<SimClock::time_point, M>> received_of() const {
    return log().template of<M>();
  }

  // Sends a datagram to the peer that said Hello last.
  void send_raw(tosk::Bytes datagram);
  void send(const tosk::ToskMessage& message) { send_raw(tosk::encode_tosk_message(message)); }
  // Stops sending anything at all (stream and answers).
  void go_silent();

  bool wait_stream_done(std::chrono::milliseconds timeout);
  std::vector<SentMessage> sent_messages() const;
  std::size_t resent_fragments() const;
  // Fragments the loss model dropped, resends included.
  std::size_t lost_fragments() const;
  std::size_t keyframe_restarts() const;
  std::size_t hellos_answered() const;

 private:
  struct Impl;
  DatagramLog<ReceivedDatagram>& log() const;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl::sim
