// TOSK datagram messages: one message per UDP datagram, "TOSK", a wire type
// byte, then a big-endian body. Encoding and decoding are pure functions that
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tosk/wire.hpp"

namespace qvl::tosk {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct Hello {
  std::string text;
  bool operator==(const Hello&) const = default;
};
struct Heartbeat {
  bool operator==(const Heartbeat&) const = default;
};
struct Pair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const Pair&) const = default;
};
struct Swipe {
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  std::uint32_t x2 = 0;
  std::uint32_t y2 = 0;
  std::uint32_t duration_ms = 0;
  bool operator==(const Swipe&) const = default;
};
struct KeyPress {
  std::uint32_t keycode = 0;
  bool operator==(const KeyPress&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct TouchDown {
  std::uint32_t seq = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const TouchDown&) const = default;
};
struct TouchMove {
  std::uint32_t seq = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const TouchMove&) const = default;
};
struct TouchUp {
  std::uint32_t seq = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const TouchUp&) const = default;
};
struct HidKeyboard {
  std::uint8_t modifier = 0;
  Bytes keys;
  bool operator==(const HidKeyboard&) const = default;
};
struct KeyframeRequest {
  bool operator==(const KeyframeRequest&) const = default;
};
struct Nack {
  std::uint32_t id = 0;
  std::vector<std::uint16_t> indexes;
  bool operator==(const Nack&) const = default;
};
struct Config {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Config&) const = default;
};
struct VideoFragment {
  std::uint32_t id = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  Bytes data;
  bool operator==(const VideoFragment&) const = default;
};
struct Empty18 {
  bool operator==(const Empty18&) const = default;
};
struct FileOpen {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  std::string path;
  bool operator==(const FileOpen&) const = default;
};
struct FileData {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
  Bytes data;
  bool operator==(const FileData&) const = default;
};
struct FileAck {
  std::uint32_t id = 0;
  std::uint64_t acked = 0;
  bool operator==(const FileAck&) const = default;
};
struct FileResult {
  std::uint32_t id = 0;
  std::uint8_t status = 0;
  std::string message;
  bool operator==(const FileResult&) const = default;
};
struct SerialOpen {
  std::uint32_t baud = 0;
  std::string port;
  bool operator==(const SerialOpen&) const = default;
};
struct SerialData {
  Bytes data;
  bool operator==(const SerialData&) const = default;
};
struct SerialClose {
  bool operator==(const SerialClose&) const = default;
};
struct SerialOpenResult {
  std::uint8_t status = 0;
  std::string message;
  bool operator==(const SerialOpenResult&) const = default;
};

using ToskMessage =
    std::variant<Hello, Heartbeat, Pair, Swipe, KeyPress, Text, Disconnect, TouchDown, TouchMove,
                 TouchUp, HidKeyboard, KeyframeRequest, Nack, Config, VideoFragment, Empty18,
                 FileOpen, FileData, FileAck, FileResult, SerialOpen, SerialData, SerialClose,
                 SerialOpenResult>;

// Wire type of a message.
WireType wire_type(const ToskMessage& message);

// The datagram for one message. Never fails: a text longer than 65535 bytes is
// cut at the last whole UTF-8 sequence that fits, a Nack keeps its first 65535
// indexes, a HidKeyboard its first six keys.
Bytes encode_tosk_message(const ToskMessage& message);
// Same, appended to `out` (lets a hot path reuse one buffer).
void encode_tosk_message_into(const ToskMessage& message, Bytes& out);

// The message carried by one whole datagram, or nothing when the datagram is
// malformed (short, wrong magic, undefined type, cut-off field, bad UTF-8).
// The result owns all of its bytes.
std::optional<ToskMessage> decode_tosk_message(ByteView datagram);

// A VideoFragment whose data still points into the datagram, for the receive
// loop's hot path (no copy until the reassembler keeps the bytes).
struct VideoFragmentView {
  std::uint32_t id = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  ByteView data;
};
// The fragment carried by a datagram, or nothing if it is not a well-formed
// VideoFragment. Valid only as long as the datagram's bytes are.
std::optional<VideoFragmentView> peek_video_fragment(ByteView datagram);

}  // namespace qvl::tosk
