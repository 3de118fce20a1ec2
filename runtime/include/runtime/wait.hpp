#pragma once
// Timed waits that never lose data: wait for readability against a timer,
// then read without blocking. A finished read is never thrown away, because
// the wait itself consumes nothing.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace qvl::runtime {

// True when `socket` has data (or an end or error to report) within
// `timeout`; false when the time ran out. Nothing is read.
template <class Socket>
asio::awaitable<bool> wait_readable(Socket& socket, std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(timeout);
  auto which = co_await (socket.async_wait(Socket::wait_read, asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  co_return which.index() == 0;
}

}  // namespace qvl::runtime
