// The plug-in's state: three slots, each behind its own async mutex. Lock
// order: `tasks`, then `session`, then `control_tx`; input commands hold
// `control_tx` alone while they wait for room in the control queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/control.hpp"
#include "runtime/clock.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/bounded_queue.hpp"
#include "runtime/task.hpp"
#include "runtime/ticket.hpp"

namespace qvl::remote {

struct RemoteSession {
  std::string serial;  // the connect_device argument, unchanged
};

// The running tasks of one session: control writer, control drain, frame
// reader, video forwarder, in this order.
struct SessionTasks {
  std::vector<runtime::TaskHandle> handles;
  // Raised before any task is aborted, so the forwarder never takes the end
  // that the abort itself causes for the stream's end.
  std::shared_ptr<std::atomic<bool>> ending;
  // Closes the control queue at once: a sender waiting for room wakes with
  // "channel closed" without waiting for the writer to unwind.
  std::function<void()> close_control;
};

struct RemoteState {
  runtime::Mutex<SessionTasks> tasks;
  runtime::Mutex<std::optional<RemoteSession>> session;
  runtime::Mutex<std::optional<runtime::Sender<ControlMessage>>> control_tx;
  // connect_device and disconnect_device in the page's order.
  runtime::TicketOrder order;
  // What the connect limits use; a test puts in a hand-moved clock before
  // the first command.
  const runtime::Clock* clock = &runtime::steady_clock();
};

inline constexpr std::size_t CONTROL_QUEUE_CAPACITY = 64;

inline constexpr const char* NOT_CONNECTED = "Bağlantı yok";
inline constexpr const char* CHANNEL_CLOSED = "channel closed";
inline constexpr const char* CONNECT_CANCELLED = "bağlantı iptal edildi";

// Raises the ending flag, closes the control queue, aborts every task in
// list order and empties the list. Does not wait for the tasks. The caller
// holds the `tasks` lock.
void abort_session_tasks(SessionTasks& tasks);

}  // namespace qvl::remote
