#include "remote/control.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "toolkit/big_endian.hpp"

namespace qvl::remote {
namespace {

using toolkit::put_u16;
using toolkit::put_u32;
using toolkit::put_u64;

void put_u8(ControlMessage& m, std::uint8_t v) { m.push_back(v); }

constexpr std::string_view UHID_NAME = "Remote HID Keyboard";

constexpr std::array<std::uint8_t, 45> BOOT_KEYBOARD_DESCRIPTOR = {
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x06,  // Usage (Keyboard)
    0xA1, 0x01,  // Collection (Application)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0xE0,  //   Usage Minimum (left Control)
    0x29, 0xE7,  //   Usage Maximum (right GUI)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x01,  //   Logical Maximum (1)
    0x75, 0x01,  //   Report Size (1)
    0x95, 0x08,  //   Report Count (8)
    0x81, 0x02,  //   Input (Data, Variable, Absolute): modifier bits
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x08,  //   Report Size (8)
    0x81, 0x01,  //   Input (Constant): reserved byte
    0x95, 0x06,  //   Report Count (6)
    0x75, 0x08,  //   Report Size (8)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x65,  //   Logical Maximum (101)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0x00,  //   Usage Minimum (0)
    0x29, 0x65,  //   Usage Maximum (101)
    0x81, 0x00,  //   Input (Data, Array, Absolute): six key usages
    0xC0,        // End Collection
};

}  // namespace

std::size_t control_message_size(std::uint8_t type) {
  switch (type) {
    case INJECT_KEYCODE: return INJECT_KEYCODE_SIZE;
    case INJECT_TOUCH: return INJECT_TOUCH_SIZE;
    case INJECT_SCROLL: return INJECT_SCROLL_SIZE;
    case UHID_CREATE: return UHID_CREATE_SIZE;
    case UHID_INPUT: return UHID_INPUT_SIZE;
    default: return 0;
  }
}

std::uint16_t pressure_field(float pressure) {
  // NaN reads as no pressure; clamping first keeps the conversion defined.
  const float p = std::isnan(pressure) ? 0.0f : std::clamp(pressure, 0.0f, 1.0f);
  return static_cast<std::uint16_t>(static_cast<double>(p) * 65535.0);
}

std::int16_t scroll_field(float amount) {
  if (std::isnan(amount)) return 0;
  double v = static_cast<double>(amount) * 0.0625;
  if (v < -1.0) v = -1.0;
  if (v > 1.0) return 32767;
  v = std::clamp(v * 32768.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::trunc(v));
}

ControlMessage encode_inject_keycode(std::uint8_t action, std::uint32_t keycode, std::uint32_t metastate) {
  ControlMessage m;
  m.reserve(INJECT_KEYCODE_SIZE);
  put_u8(m, INJECT_KEYCODE);
  put_u8(m, action);
  put_u32(m, keycode);
  put_u32(m, 0);  // repeat count
  put_u32(m, metastate);
  return m;
}

ControlMessage encode_inject_touch(std::uint8_t action, std::uint64_t pointer_id, std::int32_t x, std::int32_t y,
                                   std::uint16_t screen_width, std::uint16_t screen_height, float pressure,
                                   std::uint32_t action_button, std::uint32_t buttons) {
  ControlMessage m;
  m.reserve(INJECT_TOUCH_SIZE);
  put_u8(m, INJECT_TOUCH);
  put_u8(m, action);
  put_u64(m, pointer_id);
  put_u32(m, static_cast<std::uint32_t>(x));
  put_u32(m, static_cast<std::uint32_t>(y));
  put_u16(m, screen_width);
  put_u16(m, screen_height);
  put_u16(m, pressure_field(pressure));
  put_u32(m, action_button);
  put_u32(m, buttons);
  return m;
}

ControlMessage encode_page_touch(std::uint8_t action, std::int32_t x, std::int32_t y, std::uint16_t screen_width,
                                 std::uint16_t screen_height) {
  const std::uint8_t wire_action = action <= 1 ? action : 2;
  return encode_inject_touch(wire_action, TOUCH_POINTER_ID, x, y, screen_width, screen_height,
                             action == 1 ? 0.0f : 1.0f, 0, 0);
}

ControlMessage encode_inject_scroll(std::int32_t x, std::int32_t y, std::uint16_t screen_width,
                                    std::uint16_t screen_height, float hscroll, float vscroll, std::uint32_t buttons) {
  ControlMessage m;
  m.reserve(INJECT_SCROLL_SIZE);
  put_u8(m, INJECT_SCROLL);
  put_u32(m, static_cast<std::uint32_t>(x));
  put_u32(m, static_cast<std::uint32_t>(y));
  put_u16(m, screen_width);
  put_u16(m, screen_height);
  put_u16(m, static_cast<std::uint16_t>(scroll_field(hscroll)));
  put_u16(m, static_cast<std::uint16_t>(scroll_field(vscroll)));
  put_u32(m, buttons);
  return m;
}

ControlMessage encode_uhid_input(std::uint8_t modifier, std::span<const std::uint8_t> keys) {
  ControlMessage m;
  m.reserve(UHID_INPUT_SIZE);
  put_u8(m, UHID_INPUT);
  put_u16(m, UHID_DEVICE_ID);
  put_u16(m, 8);  // report size
  put_u8(m, modifier);
  put_u8(m, 0);  // reserved
  for (std::size_t i = 0; i < 6; ++i) put_u8(m, i < keys.size() ? keys[i] : 0);
  return m;
}

ControlMessage encode_uhid_create() {
  ControlMessage m;
  m.reserve(UHID_CREATE_SIZE);
  put_u8(m, UHID_CREATE);
  put_u16(m, UHID_DEVICE_ID);
  put_u16(m, 0);  // vendor id
  put_u16(m, 0);  // product id
  put_u8(m, static_cast<std::uint8_t>(UHID_NAME.size()));
  m.insert(m.end(), UHID_NAME.begin(), UHID_NAME.end());
  put_u16(m, static_cast<std::uint16_t>(BOOT_KEYBOARD_DESCRIPTOR.size()));
  m.insert(m.end(), BOOT_KEYBOARD_DESCRIPTOR.begin(), BOOT_KEYBOARD_DESCRIPTOR.end());
  return m;
}

ControlMessage inject_touch_from(const toolkit::ArgReader& args) {
  const auto action = args.integer<std::uint8_t>("action");
  const auto x = args.integer<std::int32_t>("x");
  const auto y = args.integer<std::int32_t>("y");
  const auto w = args.integer<std::uint16_t>("screenW");
  const auto h = args.integer<std::uint16_t>("screenH");
  return encode_page_touch(action, x, y, w, h);
}

ControlMessage inject_scroll_from(const toolkit::ArgReader& args) {
  const auto x = args.integer<std::int32_t>("x");
  const auto y = args.integer<std::int32_t>("y");
  const auto w = args.integer<std::uint16_t>("screenW");
  const auto h = args.integer<std::uint16_t>("screenH");
  const auto hscroll = args.f32("hscroll");
  const auto vscroll = args.f32("vscroll");
  return encode_inject_scroll(x, y, w, h, hscroll, vscroll, 0);
}

}  // namespace qvl::remote
