// The mirroring server's control messages: pure encoders over plain values.
// A message carries no framing; its first byte, the type, fixes its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/args.hpp"

namespace qvl::remote {

using ControlMessage = std::vector<std::uint8_t>;

enum ControlType : std::uint8_t {
  INJECT_KEYCODE = 0,
  INJECT_TOUCH = 2,
  INJECT_SCROLL = 3,
  UHID_CREATE = 12,
  UHID_INPUT = 13,
};

inline constexpr std::size_t INJECT_KEYCODE_SIZE = 14;
inline constexpr std::size_t INJECT_TOUCH_SIZE = 32;
inline constexpr std::size_t INJECT_SCROLL_SIZE = 21;
inline constexpr std::size_t UHID_CREATE_SIZE = 74;
inline constexpr std::size_t UHID_INPUT_SIZE = 13;

// The pointer id the input commands send (-2 as a signed value).
inline constexpr std::uint64_t TOUCH_POINTER_ID = 0xFFFFFFFFFFFFFFFEull;
// The virtual keyboard's device id, named by every UHID input.
inline constexpr std::uint16_t UHID_DEVICE_ID = 1;

// Size of a message of this type, or 0 for a type the server does not know.
std::size_t control_message_size(std::uint8_t type);

ControlMessage encode_inject_keycode(std::uint8_t action, std::uint32_t keycode, std::uint32_t metastate);
ControlMessage encode_inject_touch(std::uint8_t action, std::uint64_t pointer_id, std::int32_t x, std::int32_t y,
                                   std::uint16_t screen_width, std::uint16_t screen_height, float pressure,
                                   std::uint32_t action_button, std::uint32_t buttons);
// inject_touch's message: the page's action 0 (down) and 1 (up) go as they
// are, any other as a move; an up carries no pressure, the rest full
// pressure; always TOUCH_POINTER_ID and no buttons.
ControlMessage encode_page_touch(std::uint8_t action, std::int32_t x, std::int32_t y, std::uint16_t screen_width,
                                 std::uint16_t screen_height);
// inject_touch's and inject_scroll's messages from the page's arguments,
// read in the commands' key order: the first bad key throws its ArgError.
ControlMessage inject_touch_from(const toolkit::ArgReader& args);
ControlMessage inject_scroll_from(const toolkit::ArgReader& args);
ControlMessage encode_inject_scroll(std::int32_t x, std::int32_t y, std::uint16_t screen_width,
                                    std::uint16_t screen_height, float hscroll, float vscroll, std::uint32_t buttons);
// The first six keys; places without a key hold 0.
ControlMessage encode_uhid_input(std::uint8_t modifier, std::span<const std::uint8_t> keys);
// Always the same 74 bytes: a boot keyboard with one 8-byte input report.
ControlMessage encode_uhid_create();

// The 16-bit fields of the two conversions, exposed for their tables.
std::uint16_t pressure_field(float pressure);
std::int16_t scroll_field(float amount);

}  // namespace qvl::remote
