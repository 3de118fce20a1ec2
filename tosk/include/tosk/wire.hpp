// The controller's wire constants: the TOSK datagram service (its port, the
// magic and the wire type byte of each message) and the TOSF file service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvl::tosk {

// UDP port of the TOSK datagram service, used when an address names none.
inline constexpr std::uint16_t TOSK_PORT = 27183;
// TCP port of the TOSF file service.
inline constexpr std::uint16_t FILE_SERVICE_PORT = 27185;

// Wire type byte of each message kind.
enum class WireType : std::uint8_t {
  Hello = 1,
  Heartbeat = 2,
  Pair = 3,
  Swipe = 4,
  KeyPress = 5,
  Text = 6,
  Disconnect = 7,
  TouchDown = 8,
  TouchMove = 9,
  TouchUp = 10,
  HidKeyboard = 11,
  KeyframeRequest = 12,
  Nack = 13,
  Config = 16,
  VideoFragment = 17,
  Empty18 = 18,
  FileOpen = 32,
  FileData = 33,
  FileAck = 34,
  FileResult = 35,
  SerialOpen = 48,
  SerialData = 49,
  SerialClose = 50,
  SerialOpenResult = 51,
};

inline constexpr std::uint8_t TOSK_MAGIC[4] = {'T', 'O', 'S', 'K'};
inline constexpr std::size_t TOSK_HEADER_SIZE = 5;
// A HidKeyboard datagram carries at most this many key codes.
inline constexpr std::size_t HID_MAX_KEYS = 6;

inline constexpr std::uint8_t TOSF_MAGIC[4] = {'T', 'O', 'S', 'F'};

}  // namespace qvl::tosk
