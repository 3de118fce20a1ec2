#pragma once
// Helpers for driving coroutines in tests on one io_context.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <utility>

namespace qvl::jpt::testing {

// Runs `co` on `io` to completion and returns its value; rethrows what it throws.
template <class T>
T run_co(asio::io_context& io, asio::awaitable<T> co) {
    std::exception_ptr failure;
    std::optional<T> out;
    asio::co_spawn(io, std::move(co), [&](std::exception_ptr e, T v) {
        failure = e;
        if (!e) out.emplace(std::move(v));
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

inline void run_co(asio::io_context& io, asio::awaitable<void> co) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(co), [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
}

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(asio::use_awaitable);
}

// A connected loopback pair: ours (the client side) and the peer's.
struct TcpPair {
    asio::ip::tcp::socket ours;
    asio::ip::tcp::socket peer;
};

inline TcpPair make_tcp_pair(asio::io_context& io, const char* address = "127.0.0.1") {
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0));
    asio::ip::tcp::socket ours(io);
    ours.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket peer = acceptor.accept();
    return {std::move(ours), std::move(peer)};
}

}  // namespace qvl::jpt::testing
