// What the simulated file services share: Asio's tuple token, big-endian
// fields read and written by hand (the services parse what they receive on
// their own, not with the client's codec), and a timer sleep.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "tosk/message.hpp"

namespace qvl::sim::tosf_detail {

inline constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(as_tuple);
}

}  // namespace qvl::sim::tosf_detail
