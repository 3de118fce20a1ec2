// The plug-in's serial channel through the controller's relay (the client in
// tosk/serial_relay.hpp): received bytes become "serial-data" events. The
// channel has a UDP socket of its own and is independent of the device
// connection; at most one is open, in ToskState's serial_session slot.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "runtime/task.hpp"
#include "tosk/serial_relay.hpp"

namespace qvl::shell {
class App;
}

namespace qvl::tosk {

struct ToskState;

inline constexpr const char* NO_SERIAL_SESSION = "seri oturum yok";

// One open serial channel.
struct SerialSession {
  std::shared_ptr<RelaySocket> socket;
  asio::ip::udp::endpoint target;
  // Reader, then keep-alive.
  std::vector<runtime::TaskHandle> tasks;
};

// {"data":text,"error":flag}
std::string serial_data_json(const std::string& data, bool error);

// Opens a channel to the controller's `port` at `baud`, closing the open one
// first. `serial` is the controller's address, or nothing for the connected
// device. Nothing on success, or the error text.
asio::awaitable<std::optional<std::string>> serial_open(shell::App& app, std::shared_ptr<ToskState> state,
                                                        std::string port, std::uint32_t baud,
                                                        std::optional<std::string> serial);

// All of `data` in one SerialData datagram. "seri oturum yok" without a channel.
asio::awaitable<std::optional<std::string>> serial_write(std::shared_ptr<ToskState> state,
                                                         std::vector<std::uint8_t> data);

// Closes the open channel, if any; never fails.
asio::awaitable<void> serial_close(std::shared_ptr<ToskState> state);

// Takes the session out of the slot, sends SerialClose (waited for, error
// ignored) with the slot locked, then aborts its tasks. Never fails; takes
// only the serial_session slot. disconnect_device calls it first.
asio::awaitable<void> close_serial_session(ToskState& state);

// One "serial-data" event to every listener; a failure to send is ignored.
void emit_serial_data(shell::App& app, const std::string& data, bool error);

// The session's reader, on the socket's strand: one "serial-data" event per
// SerialData, one error event and the end on a later refusal. It ends by
// itself on a receive error; close_serial_session aborts it.
asio::awaitable<void> serial_reader(shell::App& app, std::shared_ptr<RelaySocket> socket,
                                    asio::ip::udp::endpoint target, runtime::AbortToken abort);

}  // namespace qvl::tosk
