#include "screenkit/forwarder.hpp"

#include <utility>

namespace qvl::screenkit {

namespace {

// The pending config once everything queued before it is gone.
std::optional<VideoFrame> take_pending(runtime::Receiver<VideoFrame>& frames, PendingConfig* pending) {
  if (!pending) return std::nullopt;
  std::lock_guard g(pending->mu);
  if (!pending->frame || frames.size() != 0) return std::nullopt;
  return std::exchange(pending->frame, std::nullopt);
}

}  // namespace

void offer_frame(runtime::Sender<VideoFrame>& frames, PendingConfig& pending, VideoFrame frame) {
  std::lock_guard g(pending.mu);
  if (pending.frame && frames.try_send(*pending.frame)) pending.frame.reset();
  if (!pending.frame && frames.try_send(frame)) return;
  pending.dropped.fetch_add(1, std::memory_order_relaxed);
  // A newer config supersedes the one still waiting.
  if (frame.is_config) pending.frame = std::move(frame);
}

asio::awaitable<void> video_forwarder(shell::App& app, runtime::Receiver<VideoFrame> frames,
                                      std::shared_ptr<PendingConfig> pending, runtime::OneShotReceiver<std::string> end,
                                      std::shared_ptr<const std::atomic<bool>> ending, runtime::AbortToken abort) {
  auto stopped = [&] { return ending->load(std::memory_order_acquire) || abort.aborted(); };
  for (;;) {
    std::optional<VideoFrame> frame = frames.try_recv();
    if (!frame) frame = take_pending(frames, pending.get());
    if (!frame) frame = co_await frames.recv();
    // Closed and drained: a config that waited to the end still goes out.
    if (!frame) frame = take_pending(frames, pending.get());
    if (!frame) break;
    if (stopped()) co_return;
    co_await app.emit_stream("video-frame", video_frame_json(*frame));  // a failed emission is ignored
  }
  auto text = co_await end.wait();
  if (stopped()) co_return;
  // Through the same ordered stream as the frames, so it comes after all of them.
  co_await app.emit_stream("video-ended", video_ended_json(text.value_or("")));
}

}  // namespace qvl::screenkit
