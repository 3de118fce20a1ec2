// Touch, key, scroll and keyboard input sent to the connected controller.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tosk/message.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {

inline constexpr std::uint32_t SWIPE_DURATION_MS = 100;

// The swipe that stands for a wheel scroll of `vscroll` at (x, y) on a
// width x height screen, or nothing for a scroll below 0.01 either way.
std::optional<Swipe> scroll_to_swipe(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                     float vscroll);

// action 0: TouchDown, 1: TouchUp, anything else: TouchMove; negative
// coordinates become 0.
ToskMessage touch_message(std::uint8_t action, std::uint32_t seq, std::int32_t x, std::int32_t y);

// Each answers nothing on success or an error text ("bağlantı yok", a send
// error).
asio::awaitable<std::optional<std::string>> inject_touch(std::shared_ptr<ToskState> state, std::uint8_t action,
                                                         std::int32_t x, std::int32_t y);
asio::awaitable<std::optional<std::string>> inject_keycode(std::shared_ptr<ToskState> state, std::uint8_t action,
                                                           std::uint32_t keycode);
asio::awaitable<std::optional<std::string>> inject_scroll(std::shared_ptr<ToskState> state, std::int32_t x,
                                                          std::int32_t y, std::uint16_t screen_w,
                                                          std::uint16_t screen_h, float vscroll);
asio::awaitable<std::optional<std::string>> inject_hid_keyboard(std::shared_ptr<ToskState> state,
                                                                std::uint8_t modifier, std::vector<std::uint8_t> keys);

}  // namespace qvl::tosk
