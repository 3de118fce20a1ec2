#pragma once
// Non-blocking socket I/O: every call is tried at once, and waits only when
// the socket is not ready for it.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace qvl::runtime {

// Nothing to read, or no room to write, at this moment.
inline bool would_block(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

namespace detail {
struct NothingWrittenCategory final : std::error_category {
  const char* name() const noexcept override { return "qvl.write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};
}  // namespace detail

// What write_ready reports when the system takes no byte of a write; its
// message is "failed to write whole buffer".
inline std::error_code nothing_written() {
  static const detail::NothingWrittenCategory category;
  return {1, category};
}

// Waits until `socket` has room to write (its wait's error, if any).
template <class Socket>
asio::awaitable<std::error_code> wait_for_room(Socket& socket) {
  auto [ec] = co_await socket.async_wait(Socket::wait_write, asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Writes all of `data` to a non-blocking stream socket: what the socket
// takes at once, then `co_await wait()` (an awaitable<std::error_code>; an
// error ends the write with it) for room, and on. `after_try()` runs after
// every write call (a watchdog starts its time over there). Pass named
// callables (see runtime/await_rule.hpp).
template <class Stream, class Wait, class AfterTry>
asio::awaitable<std::error_code> write_ready(Stream& socket, std::span<const std::uint8_t> data, Wait wait,
                                             AfterTry after_try) {
  while (!data.empty()) {
    std::error_code ec;
    const std::size_t n = socket.write_some(asio::buffer(data.data(), data.size()), ec);
    after_try();
    if (would_block(ec)) {
      if (auto wait_ec = co_await wait()) co_return wait_ec;
      continue;
    }
    if (ec) co_return ec;
    if (n == 0) co_return nothing_written();
    data = data.subspan(n);
  }
  co_return std::error_code{};
}

// One whole datagram: `try_send()` makes one non-blocking send and returns
// its error; while the socket has no room, waits for it and tries again.
template <class Socket, class TrySend>
asio::awaitable<std::error_code> send_ready(Socket& socket, TrySend try_send) {
  for (;;) {
    const std::error_code ec = try_send();
    if (!would_block(ec)) co_return ec;
    if (auto wait_ec = co_await wait_for_room(socket)) co_return wait_ec;
  }
}

}  // namespace qvl::runtime
