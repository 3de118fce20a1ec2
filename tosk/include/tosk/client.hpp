// The device connection's life cycle: connect_device with its handshake, the
// three link tasks (receive loop, the kit's video forwarder, heartbeat) and
// disconnect_device.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>

#include <chrono>
#include <memory>
#include <string>

#include "runtime/bounded_queue.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "shell/app.hpp"
#include "screenkit/device_info.hpp"
#include "screenkit/video_frame.hpp"
#include "tosk/frame.hpp"
#include "tosk/link_socket.hpp"
#include "tosk/state.hpp"
#include "toolkit/result.hpp"

namespace qvl::tosk {

inline constexpr std::chrono::seconds CONFIG_TIMEOUT{5};
inline constexpr std::chrono::milliseconds HELLO_RETRY_INTERVAL{300};
inline constexpr std::chrono::milliseconds HEARTBEAT_INTERVAL{300};
inline constexpr std::size_t VIDEO_QUEUE_SLOTS = 30;

inline constexpr const char* CONNECT_CANCELLED = "bağlantı iptal edildi";

// Replaces the current link with a new one to the controller at `serial`.
// Answers the DeviceInfo, or an error text. `ticket` comes from
// state->order when the call arrived.
asio::awaitable<toolkit::Result<screenkit::DeviceInfo>> connect_device(shell::App& app, std::shared_ptr<ToskState> state,
                                                             std::string serial, runtime::Ticket ticket);

// Closes the serial channel, ends the link if there is one; nothing when a
// newer connect or disconnect has acted. Never fails.
asio::awaitable<void> disconnect_device(std::shared_ptr<ToskState> state, runtime::Ticket ticket);

// Sorts one whole message and puts what it yields into the video queue,
// waiting while the queue is full.
asio::awaitable<FrameResult> handle_frame(Bytes message, FrameSorter& sorter, runtime::Sender<screenkit::VideoFrame>& queue);

// The page dropped a picture: the link's receive loop asks the controller for
// a key frame at its next turn, as its back-off allows. "bağlantı yok"
// without a link.
asio::awaitable<std::optional<std::string>> request_keyframe(std::shared_ptr<ToskState> state);

// The link's one reader. Ends by closing the video queue and then handing its
// end text to the forwarder (nothing when aborted). `keyframe_wanted`, when
// given, is taken at every turn of the loop (a datagram or a tick).
asio::awaitable<void> receive_loop(std::shared_ptr<LinkSocket> socket, runtime::Sender<screenkit::VideoFrame> queue,
                                   runtime::OneShotSender<std::string> end, runtime::AbortToken abort,
                                   const runtime::Clock& clock = runtime::steady_clock(),
                                   std::shared_ptr<std::atomic<bool>> keyframe_wanted = nullptr);

// A Heartbeat every HEARTBEAT_INTERVAL until a send fails.
asio::awaitable<void> heartbeat(std::shared_ptr<LinkSocket> socket, runtime::AbortToken abort,
                                const runtime::Clock& clock = runtime::steady_clock());

}  // namespace qvl::tosk
