#pragma once
// The byte stream under a framed stream: TCP or the controller's serial
// relay. Reads never wait: the caller waits for readability against its own
// deadline and then reads what is there, so a timed-out wait never takes
// bytes away from the next reader.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "runtime/clock.hpp"

namespace qvl::jpt {

struct ReadOutcome {
    enum Kind { Bytes, WouldBlock, End, Failed };
    Kind kind;
    std::size_t n = 0;   // Bytes: how many were read
    std::string error;   // Failed: the error's text
};

struct WriteOutcome {
    std::size_t n = 0;       // bytes taken; 0 with no error is a write of zero
    std::string error;       // non-empty: the write failed with this text
    bool timed_out = false;  // the stream took nothing before the deadline
};

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // True when a read may make progress (or report an end or error) before
    // `deadline` on `clock`, false when the time ran out. Consumes nothing.
    virtual asio::awaitable<bool> wait_readable(runtime::Clock::time_point deadline, const runtime::Clock& clock) = 0;

    // Takes whatever is already there into `into` (at least one byte of
    // room), without waiting.
    virtual ReadOutcome read_now(std::span<std::uint8_t> into) = 0;

    // Writes some of `bytes`, waiting while the stream cannot take them, but
    // not past `deadline` on `clock`: a peer that stops reading must not hold
    // the link for ever.
    virtual asio::awaitable<WriteOutcome> write_some(std::span<const std::uint8_t> bytes,
                                                     runtime::Clock::time_point deadline,
                                                     const runtime::Clock& clock) = 0;

    // Pushes out anything the stream itself buffers; empty text on success.
    virtual asio::awaitable<std::string> flush() = 0;
};

}  // namespace qvl::jpt
