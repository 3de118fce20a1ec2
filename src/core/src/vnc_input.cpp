#include "app/core/vnc_input.hpp"

#include "app/contract/mouse_data.hpp"
#include "runtime/task.hpp"

namespace qvl::app {

namespace {
struct Tagged {
  std::uint64_t epoch;
  PointerEvent event;
};
}  // namespace

struct VncInputFeed::Shared {
  // Bumped by discard_pending: events tagged with an older epoch are stale.
  std::atomic<std::uint64_t> epoch{0};
  // Held by the forwarder around each hand-over into the queue, so that
  // discard_pending can wait out one that was already under way.
  runtime::AsyncMutex forwarding;
};

struct VncInputFeed::Intake {
  runtime::Sender<Tagged> backlog;
};

VncInputFeed::~VncInputFeed() = default;

namespace {

asio::awaitable<void> forward(std::shared_ptr<VncInputFeed::Shared> shared, runtime::Receiver<Tagged> backlog,
                              runtime::Sender<PointerEvent> queue) {
  for (;;) {
    std::optional<Tagged> item = co_await backlog.recv();
    if (!item) co_return;
    auto lock = co_await shared->forwarding.lock();
    if (item->epoch != shared->epoch.load(std::memory_order_acquire)) continue;
    if (!co_await queue.send(item->event)) co_return;
  }
}

}  // namespace

std::pair<std::shared_ptr<VncInputFeed>, runtime::Receiver<PointerEvent>> VncInputFeed::create(
    asio::any_io_executor ex, std::size_t capacity, std::size_t backlog) {
  auto [queue_tx, queue_rx] = runtime::make_bounded_queue<PointerEvent>(capacity);
  auto [backlog_tx, backlog_rx] = runtime::make_bounded_queue<Tagged>(backlog);
  auto shared = std::make_shared<Shared>();
  std::shared_ptr<VncInputFeed> feed(new VncInputFeed());
  feed->shared_ = shared;
  // The feed owns the backlog's only sending end: dropping the feed closes
  // the backlog, which ends the forwarder.
  feed->intake_ = std::make_unique<Intake>(Intake{std::move(backlog_tx)});
  runtime::spawn_detached(ex, forward(shared, std::move(backlog_rx), std::move(queue_tx)), "vnc input forwarder");
  return {std::move(feed), std::move(queue_rx)};
}

void VncInputFeed::on_mouse_event(std::string_view payload_json) {
  auto m = read_mouse_data(payload_json);
  if (!m) return;
  Tagged item{shared_->epoch.load(std::memory_order_acquire),
              PointerEvent{m->offset_x, m->offset_y, remap_buttons(m->buttons)}};
  intake_->backlog.try_send(item);  // a full backlog drops the event
}

asio::awaitable<std::size_t> VncInputFeed::discard_pending(runtime::Receiver<PointerEvent>& queue) {
  shared_->epoch.fetch_add(1, std::memory_order_acq_rel);
  std::size_t dropped = queue.clear();
  // A hand-over that passed the epoch check before the bump may still be
  // waiting for room; clearing made room, so wait for it and clear again.
  auto lock = co_await shared_->forwarding.lock();
  dropped += queue.clear();
  co_return dropped;
}

asio::awaitable<std::size_t> discard_stale_vnc_input(shell::App& app, runtime::Receiver<PointerEvent>& queue) {
  auto feed = app.state<VncInputFeed>();
  if (!feed) co_return queue.clear();
  co_return co_await feed->discard_pending(queue);
}

}  // namespace qvl::app
