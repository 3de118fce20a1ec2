#pragma once
// The VNC input queue and the "mouse-event" listener that feeds it.
//
// The listener runs on the main thread and must not wait, so it only parses
// the payload and puts the pointer event into a bounded backlog; one
// forwarder task moves the backlog into the VNC input queue in arrival
// order, waiting while that queue is full. A release can therefore never
// overtake its press. When a VNC session starts it calls
// discard_stale_vnc_input, so clicks made for an earlier machine never reach
// the next one.

#include "app/contract/records.hpp"

#include "runtime/async_mutex.hpp"
#include "runtime/bounded_queue.hpp"

#include "shell/app.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace qvl::app {

inline constexpr std::size_t VNC_INPUT_CAPACITY = 4096;
// Pointer events waiting for the forwarder while the VNC input queue is
// full; beyond that new events are dropped (nobody is draining the queue).
inline constexpr std::size_t VNC_INPUT_BACKLOG = 1024;

// The page's button bits (1 primary, 2 secondary, 4 auxiliary) to the RFB
// mask (1 left, 4 right, 2 middle); higher bits are dropped.
constexpr std::uint8_t remap_buttons(std::uint16_t buttons) {
  return static_cast<std::uint8_t>((buttons & 1) | ((buttons >> 1) & 2) | ((buttons << 1) & 4));
}

class VncInputFeed {
 public:
  // The feed (kept as managed state by `setup`) and the receiving end of the
  // VNC input queue (for AppState::vnc_input). Starts the forwarder task on
  // `ex`; it ends when the feed and the receiving end are both gone.
  static std::pair<std::shared_ptr<VncInputFeed>, runtime::Receiver<PointerEvent>> create(
      asio::any_io_executor ex, std::size_t capacity = VNC_INPUT_CAPACITY, std::size_t backlog = VNC_INPUT_BACKLOG);

  // The "mouse-event" listener's body: a payload that is not a MouseData is
  // ignored. Never waits.
  void on_mouse_event(std::string_view payload_json);

  // Drops every event queued or on its way so far; events that arrive
  // afterwards pass. `queue` is the receiving end, held under the
  // `vnc_input` lock by the caller. Returns the number dropped from the queue.
  asio::awaitable<std::size_t> discard_pending(runtime::Receiver<PointerEvent>& queue);

  ~VncInputFeed();
  VncInputFeed(const VncInputFeed&) = delete;
  VncInputFeed& operator=(const VncInputFeed&) = delete;

  struct Shared;
  struct Intake;

 private:
  VncInputFeed() = default;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Intake> intake_;  // the backlog's only sending end
};

// For the VNC session: discard_pending through the feed that `setup`
// installed (nothing to do when there is none).
asio::awaitable<std::size_t> discard_stale_vnc_input(shell::App& app, runtime::Receiver<PointerEvent>& queue);

}  // namespace qvl::app
