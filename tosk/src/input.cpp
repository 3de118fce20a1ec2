/*
 * Turns touch, key, scroll and keyboard input into messages and passes them to send_tosk_message.
 * The touch and scroll injectors first take the client lock, for the touch counter or the device
 * size, and leave its scope before sending. A scroll goes out as a vertical swipe.
 */
#include "tosk/input.hpp"

#include <algorithm>
#include <cmath>

namespace qvl::tosk {
namespace {

std::uint32_t clamp_at_zero(std::int32_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

}  // namespace

std::optional<Swipe> scroll_to_swipe(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                     float vscroll) {
  // The negated comparison also rejects NaN, which a plain less-than test would let through.
  if (!(std::fabs(vscroll) >= 0.01f)) return std::nullopt;
  const std::uint32_t last_col = width == 0 ? 0 : width - 1;
  const std::uint32_t last_row = height == 0 ? 0 : height - 1;
  const std::uint32_t col = std::min(x, last_col);
  // A quarter of the height, but at least 80: 1920 gives 480, 300 gives 80.
  const std::uint32_t step = height / 4 >= 81 ? height / 4 : 80;
  std::uint32_t y2;
  if (vscroll > 0) {
    y2 = y < step ? 0 : y - step;
  } else {
    // Widened to 64 bits so that a huge y cannot wrap around and slip under the last row.
    y2 = std::min<std::uint64_t>(std::uint64_t{y} + step, last_row);
  }
  return Swipe{col, y, col, y2, SWIPE_DURATION_MS};
}

ToskMessage touch_message(std::uint8_t action, std::uint32_t seq, std::int32_t x, std::int32_t y) {
  const std::uint32_t px = clamp_at_zero(x);
  const std::uint32_t py = clamp_at_zero(y);
  switch (action) {
    case 0: return TouchDown{seq, px, py};
    case 1: return TouchUp{seq, px, py};
    default: return TouchMove{seq, px, py};
  }
}

asio::awaitable<std::optional<std::string>> inject_touch(std::shared_ptr<ToskState> state, std::uint8_t action,
                                                         std::int32_t x, std::int32_t y) {
  // Stays 0 when there is no client; otherwise each touch takes the next counter value, so a
  // counter at 7 gives 8.
  std::uint32_t seq = 0;
  {
    auto slot = co_await state->client->lock();
    if (*slot) seq = (*slot)->touch_seq->fetch_add(1) + 1;  // wraps after 2^32 - 1
  }
  // Named, not a temporary (see runtime/await_rule.hpp).
  const ToskMessage message = touch_message(action, seq, x, y);
  co_return co_await send_tosk_message(*state, message);
}

asio::awaitable<std::optional<std::string>> inject_keycode(std::shared_ptr<ToskState> state, std::uint8_t action,
                                                           std::uint32_t keycode) {
  // KeyPress carries no action, so sending for other actions too would repeat the key.
  if (action != 0) co_return std::nullopt;
  const ToskMessage message = KeyPress{keycode};
  co_return co_await send_tosk_message(*state, message);
}

asio::awaitable<std::optional<std::string>> inject_scroll(std::shared_ptr<ToskState> state, std::int32_t x,
                                                          std::int32_t y, std::uint16_t screen_w,
                                                          std::uint16_t screen_h, float vscroll) {
  // The caller's screen size is used only when there is no client to supply its own.
  std::uint32_t width = screen_w;
  std::uint32_t height = screen_h;
  {
    auto slot = co_await state->client->lock();
    if (*slot) {
      width = (*slot)->info.width;
      height = (*slot)->info.height;
    }
  }
  auto swipe = scroll_to_swipe(clamp_at_zero(x), clamp_at_zero(y), width, height, vscroll);
  if (!swipe) co_return std::nullopt;
  const ToskMessage message = *swipe;
  co_return co_await send_tosk_message(*state, message);
}

asio::awaitable<std::optional<std::string>> inject_hid_keyboard(std::shared_ptr<ToskState> state,
                                                                std::uint8_t modifier, std::vector<std::uint8_t> keys) {
  // The keys move into a named message that lives in the coroutine frame until the send finishes.
  const ToskMessage message = HidKeyboard{modifier, std::move(keys)};
  co_return co_await send_tosk_message(*state, message);
}

}  // namespace qvl::tosk
