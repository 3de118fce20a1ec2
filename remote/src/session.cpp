#include "remote/session.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "timed_io.hpp"
#include "platform/socket.hpp"

namespace qvl::remote {

using asio::ip::tcp;
using detail::as_tuple;
using detail::Clock;
using detail::Outcome;
using toolkit::Error;

namespace {

constexpr const char* LAUNCHER_UNREACHABLE = "Launcher'a bağlanılamadı";
constexpr const char* LAUNCHER_TIMEOUT = "Launcher timeout";
constexpr const char* NAME_UNREADABLE = "Device name okunamadı";
constexpr const char* CODEC_UNREADABLE = "Codec header okunamadı";
constexpr const char* SIZE_UNREADABLE = "Width/height okunamadı";
constexpr const char* CONTROL_TIMEOUT = "Control socket timeout";

std::optional<std::string> set_no_delay(tcp::socket& socket) {
  std::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) return platform::os_error_text(ec);
  return std::nullopt;
}

asio::awaitable<ConnectResult> read_handshake(tcp::socket& launcher) {
  std::array<std::uint8_t, 1 + DEVICE_NAME_FIELD_SIZE + 12> buf{};
  auto step = [&](std::size_t offset, std::size_t size, std::chrono::seconds limit) {
    return detail::read_exact_by(launcher, asio::buffer(buf.data() + offset, size), Clock::now() + limit);
  };
  auto first = co_await step(0, 1, LAUNCHER_HANDSHAKE_TIMEOUT);
  if (first.timed_out) co_return Error{LAUNCHER_TIMEOUT};
  if (first.ec) co_return Error{detail::read_error_text(first.ec)};
  if (!(co_await step(1, DEVICE_NAME_FIELD_SIZE, LAUNCHER_STEP_TIMEOUT)).ok()) co_return Error{NAME_UNREADABLE};
  if (!(co_await step(65, 4, LAUNCHER_STEP_TIMEOUT)).ok()) co_return Error{CODEC_UNREADABLE};
  if (!(co_await step(69, 8, LAUNCHER_STEP_TIMEOUT)).ok()) co_return Error{SIZE_UNREADABLE};
  const ByteView view(buf.data(), buf.size());
  screenkit::DeviceInfo info;
  info.device_name = device_name_text(view.subspan(1, DEVICE_NAME_FIELD_SIZE));
  info.codec = codec_text(view.subspan(65, 4));
  info.width = read_u32(view.subspan(69, 4));
  info.height = read_u32(view.subspan(73, 4));
  // Larger than any screen: the handshake is out of step.
  if (info.width > MAX_SCREEN_SIDE || info.height > MAX_SCREEN_SIDE) co_return Error{SIZE_UNREADABLE};
  co_return info;
}

asio::awaitable<void> control_writer(std::shared_ptr<tcp::socket> socket, runtime::Receiver<ControlMessage> queue,
                                    const runtime::Clock& clock) {
  struct ShutdownOnExit {
    tcp::socket& s;
    ~ShutdownOnExit() {
      std::error_code ignored;
      s.shutdown(tcp::socket::shutdown_send, ignored);
    }
  } shutdown_on_exit{*socket};
  // Writes are tried at once and wait only when the socket has no room.
  std::error_code nb;
  socket->non_blocking(true, nb);
  while (auto message = co_await queue.recv()) {
    const auto ec = co_await runtime::write_with_progress_limit(*socket, std::span(message->data(), message->size()),
                                                                CONTROL_WRITE_STALL_TIMEOUT, clock);
    if (ec) co_return;  // the message is lost; the queue closes as `queue` goes
  }
}

asio::awaitable<void> control_drain(std::shared_ptr<tcp::socket> socket) {
  std::array<std::uint8_t, DRAIN_BUFFER_SIZE> buf{};
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf), as_tuple);
    if (ec || n == 0) co_return;
  }
}

}  // namespace

asio::awaitable<void> frame_reader(tcp::socket launcher, runtime::Sender<screenkit::VideoFrame> frames_sender,
                                   std::shared_ptr<screenkit::PendingConfig> pending,
                                   runtime::OneShotSender<std::string> end, runtime::AbortToken abort) {
  std::string end_text;
  {
    tcp::socket socket = std::move(launcher);  // closes at the end of this block
    runtime::Sender<screenkit::VideoFrame> frames = std::move(frames_sender);
    std::array<std::uint8_t, FRAME_HEADER_SIZE> header{};
    for (;;) {
      auto [pts_ec, pts_n] = co_await asio::async_read(socket, asio::buffer(header.data(), 8), as_tuple);
      (void)pts_n;
      if (pts_ec) {
        end_text = "PTS okuma hatası: " + detail::read_error_text(pts_ec);
        break;
      }
      auto [size_ec, size_n] = co_await asio::async_read(socket, asio::buffer(header.data() + 8, 4), as_tuple);
      (void)size_n;
      if (size_ec) {
        end_text = "Frame boyut okuma hatası: " + detail::read_error_text(size_ec);
        break;
      }
      const PacketHeader h = decode_packet_header(ByteView(header.data(), header.size()));
      if (auto too_big = packet_size_error(h.size)) {
        end_text = std::move(*too_big);
        break;
      }
      if (h.size == 0) continue;
      screenkit::VideoFrame frame;
      frame.pts = h.pts;
      frame.is_config = h.is_config;
      frame.keyframe = h.keyframe;
      frame.data.resize(h.size);
      auto [data_ec, data_n] = co_await asio::async_read(socket, asio::buffer(frame.data), as_tuple);
      (void)data_n;
      if (data_ec) {
        end_text = "Frame veri okuma hatası: " + detail::read_error_text(data_ec);
        break;
      }
      if (abort.aborted()) co_return;
      screenkit::offer_frame(frames, *pending, std::move(frame));
    }
  }
  if (!abort.aborted()) end.send(std::move(end_text));
}

namespace {
asio::awaitable<ConnectResult> connect_remote_session(shell::App& app, std::shared_ptr<RemoteState> state,
                                                      std::string serial, runtime::Ticket ticket) {
  {
    auto tasks = co_await state->tasks.lock();
    if (!state->order.act(ticket)) co_return Error{CONNECT_CANCELLED};
    abort_session_tasks(*tasks);
  }

  const HostPort address = parse_serial_address(serial);
  tcp::socket launcher(app.executor());
  if (!(co_await detail::open_tcp(launcher, address.host, address.port, LAUNCHER_STEP_TIMEOUT,
                                  *state->clock))
           .ok()) {
    co_return Error{LAUNCHER_UNREACHABLE};
  }
  if (auto error = set_no_delay(launcher)) co_return Error{std::move(*error)};
  (void)platform::set_keepalive(launcher, platform::KeepAlive{std::chrono::seconds(5), std::chrono::seconds(2), 10});

  auto handshake = co_await read_handshake(launcher);
  if (!handshake) co_return handshake;
  const screenkit::DeviceInfo info = *handshake;

  auto control = std::make_shared<tcp::socket>(app.executor());
  auto opened = co_await detail::open_tcp(*control, address.host, address.port, CONTROL_CONNECT_TIMEOUT, *state->clock);
  if (opened.timed_out) co_return Error{CONTROL_TIMEOUT};
  if (opened.ec) co_return Error{platform::os_error_text(opened.ec)};
  if (auto error = set_no_delay(*control)) co_return Error{std::move(*error)};

  auto [control_tx, control_rx] = runtime::make_bounded_queue<ControlMessage>(CONTROL_QUEUE_CAPACITY);
  auto [frames_tx, frames_rx] = runtime::make_bounded_queue<screenkit::VideoFrame>(FRAME_QUEUE_CAPACITY);
  auto [end_tx, end_rx] = runtime::make_oneshot<std::string>();
  auto pending = std::make_shared<screenkit::PendingConfig>();
  auto ending = std::make_shared<std::atomic<bool>>(false);

  auto tasks = co_await state->tasks.lock();
  // Checked and committed under the one lock: no newer call can act between.
  if (!state->order.act(ticket)) co_return Error{CONNECT_CANCELLED};
  abort_session_tasks(*tasks);

  SessionTasks fresh;
  fresh.ending = ending;
  fresh.close_control = [closer = control_tx]() mutable { closer.close(); };
  // The writer and the drain share the control socket through one strand.
  auto control_strand = asio::make_strand(app.executor());
  fresh.handles.push_back(runtime::spawn_task(
      control_strand,
      [control, rx = std::move(control_rx), clock = state->clock](runtime::AbortToken) mutable {
        return control_writer(control, std::move(rx), *clock);
      },
      "remote control writer"));
  fresh.handles.push_back(runtime::spawn_task(
      control_strand, [control](runtime::AbortToken) { return control_drain(control); }, "remote control drain"));
  fresh.handles.push_back(runtime::spawn_task(
      app.executor(),
      [s = std::move(launcher), tx = std::move(frames_tx), pending, end = std::move(end_tx)](
          runtime::AbortToken abort) mutable {
        return frame_reader(std::move(s), std::move(tx), pending, std::move(end), abort);
      },
      "remote frame reader"));
  fresh.handles.push_back(runtime::spawn_task(
      app.executor(),
      [&app, rx = std::move(frames_rx), pending, end = std::move(end_rx),
       ending = std::shared_ptr<const std::atomic<bool>>(ending)](runtime::AbortToken abort) mutable {
        return screenkit::video_forwarder(app, std::move(rx), pending, std::move(end), ending, abort);
      },
      "remote video forwarder"));
  {
    auto slot = co_await state->control_tx.lock();
    *slot = std::move(control_tx);
  }
  {
    auto slot = co_await state->session.lock();
    *slot = RemoteSession{serial};
  }
  *tasks = std::move(fresh);
  co_return info;
}
}  // namespace

asio::awaitable<ConnectResult> connect_device(shell::App& app, std::shared_ptr<RemoteState> state,
                                              std::string serial, runtime::Ticket ticket) {
  auto result = co_await connect_remote_session(app, state, std::move(serial), ticket);
  // A newer call has acted meanwhile: its answer is the one that counts.
  if (!result && state->order.overtaken(ticket)) {
    co_return Error{CONNECT_CANCELLED};
  }
  co_return result;
}

asio::awaitable<void> disconnect_device(std::shared_ptr<RemoteState> state, runtime::Ticket ticket) {
  auto tasks = co_await state->tasks.lock();
  if (!state->order.act(ticket)) co_return;  // a newer connect or disconnect stands
  abort_session_tasks(*tasks);
  auto session = co_await state->session.lock();
  session->reset();
  auto control = co_await state->control_tx.lock();
  control->reset();
}

asio::awaitable<std::optional<std::string>> send_control_message(RemoteState& state, ControlMessage message) {
  auto slot = co_await state.control_tx.lock();
  if (!*slot) co_return std::string(NOT_CONNECTED);
  if (!co_await (*slot)->send(std::move(message))) co_return std::string(CHANNEL_CLOSED);
  co_return std::nullopt;
}

}  // namespace qvl::remote
