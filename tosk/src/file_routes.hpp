// The three transfer routes. Each runs on a strand, owns nothing of the
// caller's but the progress sender it is lent, and answers the file size or
// the error text.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <string>

#include "file_connection.hpp"
#include "transfer_io.hpp"

namespace qvl::tosk::transfer {

// Over a connected file service: the request, exactly the file's size in
// bytes, then the reply.
asio::awaitable<TransferResult> push_tcp(asio::thread_pool& pool, WatchedTcp& conn, const std::string& local_path,
                                         const std::string& remote_path, Progress& progress,
                                         const TransferTiming& timing);

// Over TOSK datagrams to `target`, for controllers without the file service:
// FileOpen until answered, then FileData in a window behind the
// acknowledged offset until FileResult.
asio::awaitable<TransferResult> push_udp(asio::thread_pool& pool, const asio::ip::udp::endpoint& target,
                                         const std::string& local_path, const std::string& remote_path,
                                         Progress& progress, std::uint32_t id, const TransferTiming& timing);

// From the file service at `target`'s address into `local_path`.
asio::awaitable<TransferResult> pull_tcp(asio::thread_pool& pool, const asio::ip::udp::endpoint& target,
                                         const std::string& remote_path, const std::string& local_path,
                                         Progress& progress, const TransferTiming& timing);

}  // namespace qvl::tosk::transfer
