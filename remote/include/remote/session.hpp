// The mirroring session: connect_device with the launcher handshake, the
// four session tasks, disconnect_device and the control queue's sending side.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "remote/state.hpp"
#include "remote/wire.hpp"
#include "runtime/bounded_queue.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "runtime/ticket.hpp"
#include "screenkit/device_info.hpp"
#include "screenkit/forwarder.hpp"
#include "screenkit/video_frame.hpp"
#include "shell/app.hpp"
#include "toolkit/result.hpp"

namespace qvl::remote {

inline constexpr std::chrono::seconds LAUNCHER_HANDSHAKE_TIMEOUT{10};
// Opening the launcher connection and each later handshake read.
inline constexpr std::chrono::seconds LAUNCHER_STEP_TIMEOUT{10};
inline constexpr std::chrono::seconds CONTROL_CONNECT_TIMEOUT{3};
// A control write the controller takes no byte of for this long ends the
// control writer, as a failed write does: its queue closes and every input
// command answers "channel closed" at once. A write waits only after the
// socket buffers are full (thousands of messages the controller has not
// read), and meanwhile every input command waits behind it holding
// `control_tx`: 5 s of that is a hung controller, not a busy one.
inline constexpr std::chrono::seconds CONTROL_WRITE_STALL_TIMEOUT{5};
inline constexpr std::size_t FRAME_QUEUE_CAPACITY = 30;
inline constexpr std::size_t DRAIN_BUFFER_SIZE = 4096;

using ConnectResult = toolkit::Result<screenkit::DeviceInfo>;

// Replaces the session with a new one to the launcher at `serial`. `ticket`
// was taken when the call arrived; a call overtaken by a newer connect or
// disconnect answers CONNECT_CANCELLED and leaves nothing running. Must run
// on a strand.
asio::awaitable<ConnectResult> connect_device(shell::App& app, std::shared_ptr<RemoteState> state,
                                              std::string serial, runtime::Ticket ticket);

// Ends the session and clears its slots, unless a newer connect or
// disconnect has acted already. Never fails.
asio::awaitable<void> disconnect_device(std::shared_ptr<RemoteState> state, runtime::Ticket ticket);

// Queues one message, waiting for room while holding `control_tx`. Nothing,
// or NOT_CONNECTED / CHANNEL_CLOSED.
asio::awaitable<std::optional<std::string>> send_control_message(RemoteState& state, ControlMessage message);

// The session's frame reader, exposed for the tests. It never waits for room
// in the frame queue: a packet that finds it full is dropped, a config packet
// waits in `pending` (screenkit/forwarder.hpp) for the kit's forwarder.
asio::awaitable<void> frame_reader(asio::ip::tcp::socket launcher, runtime::Sender<screenkit::VideoFrame> frames,
                                   std::shared_ptr<screenkit::PendingConfig> pending,
                                   runtime::OneShotSender<std::string> end, runtime::AbortToken abort);

}  // namespace qvl::remote
