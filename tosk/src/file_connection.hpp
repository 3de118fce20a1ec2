// The TCP connection of a transfer to the file service, with a watchdog:
// every step moves the deadline on; when it passes with a step still
// waiting, the socket is closed, the step fails and `expired` says why.
// Everything runs on the strand that the socket and the watchdog share.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "runtime/deadline.hpp"
#include "transfer_io.hpp"

namespace qvl::tosk::transfer {

inline const runtime::Clock& clock_of(const TransferTiming& timing) {
  return timing.clock ? *timing.clock : runtime::steady_clock();
}

struct WatchedTcp {
  WatchedTcp(const asio::any_io_executor& ex, const runtime::Clock& clock)
      : socket(ex), watchdog(ex, clock, [this] {
          expired = true;
          std::error_code ignored;
          socket.close(ignored);
        }) {}

  // The next step has until now + `limit`.
  void step(Clock::duration limit) { watchdog.expires_after(limit); }
  // Lets the connection go; call it on every way out.
  void stop() { watchdog.stop(); }

  asio::ip::tcp::socket socket;
  runtime::Watchdog watchdog;
  bool expired = false;
};

struct StopWatching {
  WatchedTcp& conn;
  ~StopWatching() { conn.stop(); }
};

// Connects within `limit`. The error text, or nothing when connected.
asio::awaitable<std::optional<std::string>> connect_within(WatchedTcp& conn, asio::ip::tcp::endpoint to,
                                                           Clock::duration limit);

// What is there, up to `buffer`'s size, without a trip through the scheduler
// when bytes are waiting; otherwise waits for them within the idle limit.
asio::awaitable<std::pair<std::error_code, std::size_t>> read_ready(WatchedTcp& conn, asio::mutable_buffer buffer,
                                                                     Clock::duration idle);
// All of `data`, written at once as far as the socket takes it, waiting for
// room within the idle limit.
asio::awaitable<std::error_code> write_ready(WatchedTcp& conn, FileByteView data, Clock::duration idle);

// Reads exactly buffer.size() bytes within the idle limit.
asio::awaitable<std::error_code> read_exact(WatchedTcp& conn, std::span<std::uint8_t> buffer, Clock::duration idle);
asio::awaitable<std::error_code> write_all(WatchedTcp& conn, FileByteView data, Clock::duration idle);

// TRANSFER_TIMEOUT, EARLY_EOF or the system's text.
std::string stream_error(const WatchedTcp& conn, const std::error_code& ec);

// Reads the reply: the reply, "yanıt okunamadı: {}", or TRANSFER_TIMEOUT.
asio::awaitable<toolkit::Result<TosfReply>> read_reply(WatchedTcp& conn, Clock::duration idle);

// "server hatası: {}" with the controller's message made valid UTF-8.
std::string server_error(const FileBytes& message);

}  // namespace qvl::tosk::transfer
