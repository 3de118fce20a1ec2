// Socket work with time limits, without racing a read against a timer: one
// operation stays outstanding and a separate timer cancels it. The awaiting
// coroutine must run on a strand; the timer's handler runs there too.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/deadline.hpp"
#include "runtime/name_lookup.hpp"
#include "platform/os_error.hpp"

namespace qvl::remote::detail {

using Clock = std::chrono::steady_clock;
inline constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Outcome {
  std::error_code ec;
  bool timed_out = false;
  bool ok() const { return !ec && !timed_out; }
};

// Awaits `op()` (an awaitable of std::error_code); when `deadline` passes
// first, `cancel()` ends it and the outcome is timed out. The watchdog's
// handler runs on the awaiting coroutine's strand, so `fired` needs no lock.
template <class Op, class Cancel>
asio::awaitable<Outcome> bounded(Clock::time_point deadline, Op op, Cancel cancel,
                                 const runtime::Clock& clock = runtime::steady_clock()) {
  bool fired = false;
  runtime::Watchdog watchdog(co_await asio::this_coro::executor, clock, [&fired, cancel]() mutable {
    fired = true;
    cancel();
  });
  watchdog.expires_at(deadline);
  const std::error_code ec = co_await op();
  watchdog.stop();
  co_return Outcome{ec, fired && ec == asio::error::operation_aborted};
}

// Reads exactly buffer's size before `deadline`.
inline asio::awaitable<Outcome> read_exact_by(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                              Clock::time_point deadline) {
  return bounded(
      deadline,
      [&socket, buffer]() -> asio::awaitable<std::error_code> {
        auto [ec, n] = co_await asio::async_read(socket, buffer, as_tuple);
        (void)n;
        co_return ec;
      },
      [&socket] {
        std::error_code ignored;
        socket.cancel(ignored);
      });
}

// Reads or writes all of `buffer`; times out when one step moves nothing for
// `limit`.
template <bool Write, class Buffer>
asio::awaitable<Outcome> transfer_with_progress(asio::ip::tcp::socket& socket, Buffer buffer, Clock::duration limit) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    std::size_t moved = 0;
    auto step = asio::buffer(buffer + done);
    auto outcome = co_await bounded(
        Clock::now() + limit,
        [&socket, step, &moved]() -> asio::awaitable<std::error_code> {
          if constexpr (Write) {
            auto [ec, n] = co_await socket.async_write_some(asio::buffer(step, 1 << 20), as_tuple);
            moved = n;
            co_return ec;
          } else {
            auto [ec, n] = co_await socket.async_read_some(step, as_tuple);
            moved = n;
            co_return ec;
          }
        },
        [&socket] {
          std::error_code ignored;
          socket.cancel(ignored);
        });
    done += moved;
    if (!outcome.ok()) co_return outcome;
    if (moved == 0) co_return Outcome{Write ? std::error_code(asio::error::broken_pipe) : std::error_code(asio::error::eof), false};
  }
  co_return Outcome{};
}

// Looks `host` up (runtime::lookup_host) and connects to the first address
// that answers, all within `limit` on `clock`. At the limit the socket is
// closed, not only cancelled: a range connect that is cancelled goes on to
// its next address with no limit at all. A failed lookup comes back as its
// error.
inline asio::awaitable<Outcome> open_tcp(asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                                         Clock::duration limit, const runtime::Clock& clock) {
  const auto deadline = clock.now() + limit;
  auto found = co_await runtime::lookup_host(host, deadline, clock);
  if (!found) co_return Outcome{asio::error::timed_out, true};
  if (found->error) co_return Outcome{found->error, false};
  std::vector<asio::ip::tcp::endpoint> endpoints;
  for (const auto& a : found->addresses) endpoints.emplace_back(a, port);
  co_return co_await bounded(
      deadline,
      [&]() -> asio::awaitable<std::error_code> {
        auto [ec, endpoint] = co_await asio::async_connect(socket, endpoints, as_tuple);
        (void)endpoint;
        co_return ec;
      },
      [&socket] {
        std::error_code ignored;
        socket.close(ignored);
      },
      clock);
}

// The text of a failed read: "early eof" when the peer closed first.
inline std::string read_error_text(const std::error_code& ec) {
  if (ec == asio::error::eof) return "early eof";
  return platform::os_error_text(ec);
}

}  // namespace qvl::remote::detail
