#include "file_connection.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "platform/os_error.hpp"
#include "runtime/socket_io.hpp"
#include "runtime/utf8.hpp"
#include "toolkit/big_endian.hpp"
#include "tosk/file_texts.hpp"

namespace qvl::tosk::transfer {

using asio::ip::tcp;

asio::awaitable<std::optional<std::string>> connect_within(WatchedTcp& conn, tcp::endpoint to, Clock::duration limit) {
  conn.step(limit);
  auto [ec] = co_await conn.socket.async_connect(to, as_tuple);
  if (conn.expired) co_return std::string(TCP_CONNECT_TIMEOUT);
  if (ec) co_return platform::os_error_text(ec);
  std::error_code ignored;
  conn.socket.set_option(tcp::no_delay(true), ignored);
  // Reads and writes are tried at once and wait only when the socket is not
  // ready (see read_ready, write_ready).
  if (conn.socket.non_blocking(true, ec); ec) co_return platform::os_error_text(ec);
  co_return std::nullopt;
}

asio::awaitable<std::pair<std::error_code, std::size_t>> read_ready(WatchedTcp& conn, asio::mutable_buffer buffer,
                                                                     Clock::duration idle) {
  for (;;) {
    std::error_code ec;
    const std::size_t n = conn.socket.read_some(buffer, ec);
    if (!would_block(ec)) {
      conn.step(idle);  // bytes moved: the limit starts over
      co_return std::make_pair(ec, n);
    }
    conn.step(idle);
    auto [wait_ec] = co_await conn.socket.async_wait(tcp::socket::wait_read, as_tuple);
    if (wait_ec) co_return std::make_pair(wait_ec, std::size_t{0});
  }
}

asio::awaitable<std::error_code> write_ready(WatchedTcp& conn, FileByteView data, Clock::duration idle) {
  // The watchdog closes the socket when its time runs out, which ends the wait.
  auto wait = [&conn] { return runtime::wait_for_room(conn.socket); };
  auto step = [&conn, idle] { conn.step(idle); };
  co_return co_await runtime::write_ready(conn.socket, data, wait, step);
}

std::string stream_error(const WatchedTcp& conn, const std::error_code& ec) {
  if (conn.expired) return TRANSFER_TIMEOUT;
  if (ec == asio::error::eof) return EARLY_EOF;
  return platform::os_error_text(ec);
}

asio::awaitable<std::error_code> read_exact(WatchedTcp& conn, std::span<std::uint8_t> buffer, Clock::duration idle) {
  conn.step(idle);
  auto [ec, n] = co_await asio::async_read(conn.socket, asio::buffer(buffer.data(), buffer.size()), as_tuple);
  (void)n;
  co_return ec;
}

asio::awaitable<std::error_code> write_all(WatchedTcp& conn, FileByteView data, Clock::duration idle) {
  conn.step(idle);
  auto [ec, n] = co_await asio::async_write(conn.socket, asio::buffer(data.data(), data.size()), as_tuple);
  (void)n;
  co_return ec;
}

namespace {

std::string reply_error(const WatchedTcp& conn, const std::error_code& ec) {
  if (conn.expired) return TRANSFER_TIMEOUT;
  return reply_unreadable_text(stream_error(conn, ec));
}

}  // namespace

asio::awaitable<toolkit::Result<TosfReply>> read_reply(WatchedTcp& conn, Clock::duration idle) {
  FileBytes bytes(3);
  if (auto ec = co_await read_exact(conn, bytes, idle)) co_return Error{reply_error(conn, ec)};
  const std::size_t length = toolkit::read_u16(std::span(bytes).subspan(1));
  bytes.resize(3 + length);
  if (length > 0) {
    if (auto ec = co_await read_exact(conn, std::span(bytes).subspan(3), idle)) co_return Error{reply_error(conn, ec)};
  }
  auto decoded = decode_tosf_reply(bytes);
  co_return std::move(std::get<Decoded<TosfReply>>(decoded).value);
}

std::string server_error(const FileBytes& message) { return server_error_text(runtime::lossy_utf8(message)); }

}  // namespace qvl::tosk::transfer
