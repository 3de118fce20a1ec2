// The screen stream's last step: from the bounded frame queue to the page's
// "video-frame" events, then one "video-ended" with the link's end text.
//
// The two plug-ins differ only in how a config frame waits for room. The
// "tosk" receive loop waits while the queue is full, so the queue holds every
// config frame itself (no PendingConfig). The "remote" reader never waits: a
// packet that finds the queue full is dropped, but a config frame is kept in
// a PendingConfig beside the queue and goes out ahead of every later frame,
// since the page cannot decode anything without it.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/bounded_queue.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "screenkit/video_frame.hpp"
#include "shell/app.hpp"

namespace qvl::screenkit {

// A config frame that met the full frame queue, held until there is room
// and ahead of every later frame. Shared by the reader and the forwarder.
struct PendingConfig {
  std::mutex mu;
  std::optional<VideoFrame> frame;
  std::atomic<std::uint64_t> dropped{0};  // frames that found no room
};

// Puts a frame into the queue without waiting. A config frame that finds no
// room waits in `pending`, ahead of later frames (a newer one replaces it);
// any other frame that finds no room is dropped.
void offer_frame(runtime::Sender<VideoFrame>& frames, PendingConfig& pending, VideoFrame frame);

// Emits a "video-frame" per frame, in order, then one "video-ended" with the
// text `end` brings (empty when its sender went without one); nothing once
// the link is ending (`ending`, raised before any of its tasks is aborted)
// or the forwarder itself is aborted. `pending` is null when the queue holds
// every config frame itself. A failed emission is ignored.
asio::awaitable<void> video_forwarder(shell::App& app, runtime::Receiver<VideoFrame> frames,
                                      std::shared_ptr<PendingConfig> pending, runtime::OneShotReceiver<std::string> end,
                                      std::shared_ptr<const std::atomic<bool>> ending, runtime::AbortToken abort);

}  // namespace qvl::screenkit
