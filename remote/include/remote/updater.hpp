// update_service: one package to the controller's updater service over a
// connection of its own, and the service's reply text.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "remote/state.hpp"
#include "remote/wire.hpp"

namespace qvl::remote {

inline constexpr std::chrono::seconds UPDATER_CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds UPDATER_REPLY_TIMEOUT{30};
// A write, or the read of the reply's message, that moves nothing this long
// ends the upload.
inline constexpr std::chrono::seconds UPDATER_PROGRESS_LIMIT{30};

struct UpdateRequest {
  std::uint8_t service_id = 0;
  Bytes jar_data;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
};

// ok: the reply message; else the error text. Reads `session` only when no
// host is given, and holds it only while copying the serial. Must run on a
// strand.
asio::awaitable<UpdaterOutcome> update_service(RemoteState& state, UpdateRequest request);

// The address the upload goes to: `host`, else the host of the session's
// serial; `port`, else UPDATER_PORT. Nothing when neither host is there.
std::optional<HostPort> updater_address(const std::optional<std::string>& host, std::optional<std::uint16_t> port,
                                        const std::optional<std::string>& session_serial);

}  // namespace qvl::remote
