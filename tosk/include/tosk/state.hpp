// The plug-in's state and the small operations its commands share.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"
#include "runtime/ticket.hpp"
#include "screenkit/device_info.hpp"
#include "toolkit/result.hpp"
#include "tosk/link_socket.hpp"
#include "tosk/message.hpp"
#include "tosk/serial.hpp"

namespace qvl::tosk {

// One device connection.
struct ToskClient {
  screenkit::DeviceInfo info;
  // Receive loop, video forwarder, heartbeat, in this order.
  std::vector<runtime::TaskHandle> tasks;
  asio::ip::udp::endpoint device;
  std::shared_ptr<LinkSocket> socket;
  std::shared_ptr<std::atomic<std::uint32_t>> touch_seq = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Raised before the tasks are aborted: the forwarder must not take the
  // receive loop's end, which the abort itself causes, for the stream's end.
  std::shared_ptr<std::atomic<bool>> ending = std::make_shared<std::atomic<bool>>(false);
  // Raised by request_keyframe, taken by the receive loop at its next turn:
  // the request goes through the loop's back-off.
  std::shared_ptr<std::atomic<bool>> keyframe_wanted = std::make_shared<std::atomic<bool>>(false);
};

struct ToskState {
  std::shared_ptr<runtime::Mutex<std::optional<ToskClient>>> client =
      std::make_shared<runtime::Mutex<std::optional<ToskClient>>>();
  std::shared_ptr<runtime::Mutex<std::optional<SerialSession>>> serial_session =
      std::make_shared<runtime::Mutex<std::optional<SerialSession>>>();
  // connect_device and disconnect_device in the page's order: a call
  // overtaken by a newer one that has acted stands down.
  runtime::TicketOrder order;
  // What the link keeps time by: the handshake's retries and limit, the
  // heartbeat, the receive logic's ticks. Tests put a hand-moved clock here.
  const runtime::Clock* clock = &runtime::steady_clock();
};

inline constexpr const char* NOT_CONNECTED = "bağlantı yok";
inline constexpr const char* NO_ADDRESS_NO_DEVICE = "adres verilmedi ve bağlı cihaz yok";
// "geçersiz adres: {}"
std::string invalid_address_text(const std::string& serial);

// Sends one message on the connected device's socket, holding the client lock
// until the send completes. An error text, or nothing on success.
asio::awaitable<std::optional<std::string>> send_tosk_message(ToskState& state, const ToskMessage& message);

// The target device of a command: the given address text, or without one the
// connected device.
asio::awaitable<toolkit::Result<asio::ip::udp::endpoint>> resolve_target(ToskState& state,
                                                                          std::optional<std::string> serial);

// Ends a link: aborts its tasks in order, then sends Disconnect on its socket
// (best effort, waited for). The caller holds the client lock.
asio::awaitable<void> end_client(ToskClient& client);

}  // namespace qvl::tosk
