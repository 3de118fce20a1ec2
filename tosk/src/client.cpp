#include "tosk/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <span>
#include <vector>

#include "runtime/deadline.hpp"
#include "platform/os_error.hpp"
#include "runtime/socket_io.hpp"
#include "runtime/text.hpp"
#include "screenkit/forwarder.hpp"
#include "tosk/address.hpp"
#include "tosk/receive_logic.hpp"

namespace qvl::tosk {

using runtime::SocketWait;
using runtime::WaitResult;
namespace {

struct Cancelled {};
using HandshakeResult = std::variant<Config, std::string, Cancelled>;

using runtime::would_block;

// Hello until Config, on the socket's strand. Gives up at the deadline, and
// early when a newer connect or disconnect has acted meanwhile.
asio::awaitable<HandshakeResult> handshake(std::shared_ptr<LinkSocket> link, std::shared_ptr<ToskState> state,
                                           runtime::Ticket ticket, std::string serial) {
  const Bytes hello = encode_tosk_message(Hello{"tr"});
  std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE);
  const auto& clock = *state->clock;
  const auto deadline = clock.now() + CONFIG_TIMEOUT;
  auto& socket = link->socket();
  SocketWait readable(co_await asio::this_coro::executor, clock);
  for (;;) {
    if (state->order.overtaken(ticket)) co_return Cancelled{};
    auto [send_ec, sent] = co_await socket.async_send(asio::buffer(hello), asio::experimental::as_tuple(asio::use_awaitable));
    (void)sent;
    if (send_ec) co_return platform::os_error_text(send_ec);
    // The deadline is tested only after a send, so a last Hello always goes out.
    const auto now = clock.now();
    if (now >= deadline) co_return runtime::fmt_text("cihazdan yanıt yok (Config bekleniyordu): {}", serial);
    const auto woke = co_await readable.readable(socket, std::min(deadline, now + HELLO_RETRY_INTERVAL));
    if (woke == WaitResult::Cancelled) throw std::system_error(asio::error::operation_aborted);
    if (woke == WaitResult::Deadline) continue;
    std::error_code ec;
    const std::size_t n = link->try_receive(buffer, ec);
    if (would_block(ec)) continue;
    if (ec) co_return platform::os_error_text(ec);
    auto message = decode_tosk_message(ByteView(buffer.data(), n));
    if (message && std::holds_alternative<Config>(*message)) co_return std::get<Config>(*message);
    // Anything else is answered with a new Hello at once.
  }
}

// Takes the slot's client out and ends it. The caller holds the lock.
asio::awaitable<void> replace_slot(std::optional<ToskClient>& slot) {
  if (!slot) co_return;
  ToskClient old = std::move(*slot);
  slot.reset();
  co_await end_client(old);
}

// What the receive loop's steps work on.
struct LoopParts {
  ReceiveLogic& logic;
  LinkSocket& link;
  FrameSorter& sorter;
  runtime::Sender<screenkit::VideoFrame>& queue;
  const runtime::AbortToken& abort;
  std::string& end_text;
  const runtime::Clock& clock;
  std::span<std::uint8_t> buffer;
};

// Carries out the receive logic's effects in order.
asio::awaitable<void> run_effects(LoopParts& p) {
  while (auto effect = p.logic.next(p.clock.now())) {
    switch (effect->kind) {
      case LoopEffect::Kind::Send:
        co_await p.link.send(effect->message, &p.abort);  // best effort
        break;
      case LoopEffect::Kind::Deliver: {
        auto result = co_await handle_frame(std::move(effect->frame), p.sorter, p.queue);
        p.logic.delivered(p.clock.now(), result);
        break;
      }
      case LoopEffect::Kind::End:
        p.end_text = std::move(effect->text);
        break;
    }
  }
}

enum class ReadResult { Datagram, Empty, Failed };

// Reads one datagram if one is waiting, without blocking, and carries out
// what it causes.
asio::awaitable<ReadResult> read_waiting(LoopParts& p) {
  std::error_code ec;
  const std::size_t n = p.link.try_receive(p.buffer, ec);
  if (would_block(ec)) co_return ReadResult::Empty;
  if (ec) {
    p.logic.on_receive_error(platform::os_error_text(ec));
  } else {
    p.logic.on_datagram(p.clock.now(), ByteView(p.buffer.data(), n));
  }
  co_await run_effects(p);
  co_return ec ? ReadResult::Failed : ReadResult::Datagram;
}

}  // namespace

asio::awaitable<FrameResult> handle_frame(Bytes message, FrameSorter& sorter, runtime::Sender<screenkit::VideoFrame>& queue) {
  SortedFrame sorted = sorter.sort(std::move(message));
  if (sorted.config && !co_await queue.send(std::move(*sorted.config))) co_return FrameResult::QueueClosed;
  if (sorted.frame && !co_await queue.send(std::move(*sorted.frame))) co_return FrameResult::QueueClosed;
  co_return sorted.result;
}

asio::awaitable<void> receive_loop(std::shared_ptr<LinkSocket> link, runtime::Sender<screenkit::VideoFrame> queue_sender,
                                   runtime::OneShotSender<std::string> end, runtime::AbortToken abort,
                                   const runtime::Clock& clock) {
  std::string end_text;
  {
    runtime::Sender<screenkit::VideoFrame> queue = std::move(queue_sender);  // closes at the end of this block
    ReceiveLogic logic(clock.now());
    FrameSorter sorter;
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE);
    LoopParts parts{logic, *link, sorter, queue, abort, end_text, clock, buffer};
    auto& socket = link->socket();
    SocketWait readable(co_await asio::this_coro::executor, clock);
    bool maybe_more = false;  // the last read found a datagram: try again before waiting
    while (!logic.ended()) {
      if (clock.now() < logic.next_tick() && !maybe_more) {
        const auto woke = co_await readable.readable(socket, logic.next_tick());
        if (woke == WaitResult::Cancelled) break;
        if (woke == WaitResult::Deadline) continue;
      }
      if (clock.now() < logic.next_tick()) {
        maybe_more = co_await read_waiting(parts) == ReadResult::Datagram;
        continue;
      }
      // The tick is due. What already waits in the socket goes first: a
      // fragment read only after the tick would be asked for again.
      for (std::size_t n = 0; n < MAX_READS_BEFORE_TICK && !logic.ended(); ++n) {
        if (co_await read_waiting(parts) != ReadResult::Datagram) break;
      }
      if (logic.ended()) break;
      logic.on_tick(clock.now());
      co_await run_effects(parts);
      maybe_more = true;  // the reads before the tick may have stopped at their bound
    }
  }
  if (!abort.aborted()) end.send(std::move(end_text));
}

asio::awaitable<void> heartbeat(std::shared_ptr<LinkSocket> link, runtime::AbortToken abort,
                                const runtime::Clock& clock) {
  const Bytes beat = encode_tosk_message(Heartbeat{});
  runtime::Timer timer(co_await asio::this_coro::executor, clock);
  for (;;) {
    timer.expires_after(HEARTBEAT_INTERVAL);
    if (co_await timer.wait()) co_return;  // aborted
    if (co_await link->send(ByteView(beat), &abort)) co_return;
  }
}

asio::awaitable<toolkit::Result<screenkit::DeviceInfo>> connect_device(shell::App& app, std::shared_ptr<ToskState> state,
                                                             std::string serial, runtime::Ticket ticket) {
  using toolkit::Error;
  {
    auto slot = co_await state->client->lock();
    if (!state->order.act(ticket)) co_return Error{CONNECT_CANCELLED};
    co_await replace_slot(*slot);
  }

  auto device = co_await parse_device_address(serial, *state->clock);
  if (!device) co_return Error{invalid_address_text(serial)};
  auto opened = LinkSocket::open(app.executor(), *device);
  if (!opened) co_return Error{std::move(opened.error())};
  auto link = std::move(opened.value());

  auto handshake_op = handshake(link, state, ticket, serial);
  auto result = co_await asio::co_spawn(link->strand(), std::move(handshake_op), asio::use_awaitable);
  if (auto* error = std::get_if<std::string>(&result)) co_return Error{std::move(*error)};
  if (std::holds_alternative<Cancelled>(result)) {
    const ToskMessage bye = Disconnect{};
    co_await link->send(bye);
    co_return Error{CONNECT_CANCELLED};
  }
  const Config config = std::get<Config>(result);
  screenkit::DeviceInfo info{serial, config.width, config.height, "h264"};

  std::error_code ec;
  auto remote = link->socket().remote_endpoint(ec);
  if (ec) co_return Error{platform::os_error_text(ec)};

  auto [frames_tx, frames_rx] = runtime::make_bounded_queue<screenkit::VideoFrame>(VIDEO_QUEUE_SLOTS);
  auto [end_tx, end_rx] = runtime::make_oneshot<std::string>();

  ToskClient client;
  client.info = info;
  client.device = remote;
  client.socket = link;
  client.tasks.push_back(runtime::spawn_task(
      link->strand(),
      [link, tx = std::move(frames_tx), end = std::move(end_tx), clock = state->clock](runtime::AbortToken abort) mutable {
        return receive_loop(link, std::move(tx), std::move(end), abort, *clock);
      },
      "tosk receive loop"));
  client.tasks.push_back(runtime::spawn_task(
      app.executor(),
      [&app, rx = std::move(frames_rx), end = std::move(end_rx),
       ending = std::shared_ptr<const std::atomic<bool>>(client.ending)](runtime::AbortToken abort) mutable {
        // The receive loop waits for room, so no config frame is held beside the queue.
        return screenkit::video_forwarder(app, std::move(rx), nullptr, std::move(end), ending, abort);
      },
      "tosk video forwarder"));
  client.tasks.push_back(runtime::spawn_task(
      app.executor(), [link, clock = state->clock](runtime::AbortToken abort) { return heartbeat(link, abort, *clock); },
      "tosk heartbeat"));

  {
    auto slot = co_await state->client->lock();
    if (!state->order.act(ticket)) {
      // A newer connect or disconnect came in while we were connecting: it wins.
      co_await end_client(client);
      co_return Error{CONNECT_CANCELLED};
    }
    co_await replace_slot(*slot);
    *slot = std::move(client);
  }
  co_return info;
}

asio::awaitable<void> disconnect_device(std::shared_ptr<ToskState> state, runtime::Ticket ticket) {
  // The serial channel is closed even when a newer connect has overtaken this
  // call: a connect leaves the channel alone, so nothing else would close it.
  co_await close_serial_session(*state);
  auto slot = co_await state->client->lock();
  if (!state->order.act(ticket)) co_return;
  co_await replace_slot(*slot);
}

}  // namespace qvl::tosk
