#pragma once
// Runs an operation as a task of its own and waits for it at most `limit`.
// At the limit the task is aborted (its pending waits are cancelled and what
// it opened is closed as it unwinds) and nullopt comes back. Used for the
// connect limits, where name resolution cannot be cancelled in place.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

namespace qvl::jpt {

template <class T, class Make>
asio::awaitable<std::optional<T>> run_within(asio::any_io_executor ex, std::chrono::steady_clock::duration limit,
                                             Make make, std::string name) {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = runtime::make_oneshot<T>();
    auto task = runtime::spawn_task(
        ex,
        [make = std::move(make), tx = std::move(tx)](runtime::AbortToken token) mutable -> asio::awaitable<void> {
            T value = co_await make();
            if (!token.aborted()) tx.send(std::move(value));
        },
        std::move(name));
    asio::steady_timer timer(ex);
    timer.expires_after(limit);
    auto which = co_await (rx.wait() || timer.async_wait(asio::use_awaitable));
    if (which.index() == 0) {
        if (auto v = std::move(std::get<0>(which))) co_return std::move(*v);
    }
    task.abort();
    co_return std::nullopt;
}

}  // namespace qvl::jpt
