// Decisions of the link's receive loop, apart from the socket and the clock:
// fragments in, whole messages out, Nack and KeyframeRequest when the stream
// needs repair, and the end of the stream. The async loop feeds it datagrams
// and ticks with the current instant and carries out the effects it yields,
// one at a time, in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "tosk/frame.hpp"
#include "tosk/message.hpp"
#include "tosk/reassemble.hpp"

namespace qvl::tosk {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds TICK_INTERVAL{30};
inline constexpr std::uint8_t MAX_NACKS = 4;
inline constexpr std::chrono::milliseconds GAP_GRACE{250};
inline constexpr std::chrono::milliseconds FRAME_STALL{500};
inline constexpr std::chrono::milliseconds KEYFRAME_INTERVAL_MIN{300};
inline constexpr std::chrono::milliseconds KEYFRAME_INTERVAL_MAX{3000};
// The stream ends when nothing at all has arrived for longer than this while
// the loop could read.
inline constexpr std::chrono::seconds SILENCE_LIMIT{10};
// When a tick is due, the loop first reads up to this many datagrams already
// waiting in the socket, so that the tick asks again only for what is really
// missing; bounded, so that a flood cannot hold the ticks back.
inline constexpr std::size_t MAX_READS_BEFORE_TICK = 256;
// A Nack must fit one UDP datagram (65,507 bytes over IPv4; 11 + 2 per
// index): a longer list would fail to send and ask for nothing. The indexes
// beyond it are asked for once the first ones have come.
inline constexpr std::size_t MAX_NACK_INDEXES = (65507 - 11) / 2;

inline constexpr const char* END_SILENCE = "akış zaman aşımı (5 sn paket yok)";
inline constexpr const char* END_RECEIVER_CLOSED = "alıcı kapandı";

// Rate limit of key-frame requests: 300 ms, doubling up to 3 s, back to 300 ms
// after each forwarded key frame.
struct KeyframeBackoff {
  explicit KeyframeBackoff(Clock::time_point now) : deadline(now) {}
  // True when a request may go out now (and moves the deadline on).
  bool request(Clock::time_point now);

  Clock::time_point deadline;
  Clock::duration interval = KEYFRAME_INTERVAL_MIN;
};

struct LoopEffect {
  enum class Kind { Send, Deliver, End };
  Kind kind = Kind::Send;
  ToskMessage message;  // Send: Nack or KeyframeRequest, best effort
  Bytes frame;          // Deliver: one whole message for handle_frame
  std::string text;     // End: the end text for the forwarder
};

class ReceiveLogic {
 public:
  explicit ReceiveLogic(Clock::time_point start);

  // One received datagram, whatever it holds.
  void on_datagram(Clock::time_point now, ByteView datagram);
  // The periodic tick.
  void on_tick(Clock::time_point now);
  // The socket's receive failed with this error text.
  void on_receive_error(const std::string& error_text);
  // The page dropped a picture and asks for a key frame.
  void on_keyframe_wanted(Clock::time_point now);
  // Next effect to carry out, or nothing until the next datagram or tick.
  // Pass the current instant: decisions after a delivery depend on it.
  std::optional<LoopEffect> next(Clock::time_point now);
  // Outcome of the last Deliver effect. The time since next() gave it out was
  // spent waiting for room in the video queue, away from the socket: it does
  // not count as silence.
  void delivered(Clock::time_point now, FrameResult result);

  // When the next tick is due; a late tick delays the ones after it.
  Clock::time_point next_tick() const { return next_tick_; }
  bool ended() const { return ended_; }

  const Reassembler& reassembler() const { return reassembler_; }
  const KeyframeBackoff& backoff() const { return backoff_; }
  std::optional<Clock::time_point> gap_since() const { return gap_since_; }
  std::optional<std::uint8_t> nack_tries(std::uint32_t id) const;
  // A key-frame request the back-off held back, sent once it allows.
  bool keyframe_pending() const { return keyframe_pending_; }

 private:
  enum class TickTail { None, GapKeyframe, Stall };

  void end(std::string text);
  // A reason for a key frame: a request now if the back-off allows, else one
  // kept for the first moment it does (a key frame forwarded meanwhile ends it).
  std::optional<LoopEffect> want_keyframe(Clock::time_point now);

  Reassembler reassembler_;
  KeyframeBackoff backoff_;
  std::unordered_map<std::uint32_t, std::uint8_t> nack_tries_;
  std::optional<Clock::time_point> gap_since_;
  // The last datagram's arrival, moved on by the time spent in deliveries.
  Clock::time_point last_packet_;
  Clock::time_point last_frame_;
  Clock::time_point delivering_since_;
  Clock::time_point next_tick_;
  std::uint64_t last_skipped_ = 0;
  std::deque<LoopEffect> effects_;
  TickTail tail_ = TickTail::None;
  bool gap_skipped_ = false;
  bool tick_had_missing_ = false;
  bool keyframe_pending_ = false;
  bool ended_ = false;
};

}  // namespace qvl::tosk
