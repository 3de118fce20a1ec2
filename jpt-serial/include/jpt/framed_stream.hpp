#pragma once
// A byte stream joined with the JPT codec: frames in, frames out. Owned by
// one laser link and used only under that link's transport lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jpt/byte_stream.hpp"
#include "jpt/frame.hpp"

namespace qvl::jpt {

inline constexpr std::size_t JPT_READ_BUFFER = 8192;
inline constexpr std::size_t JPT_WRITE_BUFFER = 8192;  // also the flush threshold

inline constexpr const char* BYTES_REMAINING_TEXT = "bytes remaining on stream";
inline constexpr const char* WRITE_ZERO_TEXT = "failed to write frame to transport";
inline constexpr const char* SEND_TIMEOUT_TEXT = "send timeout: the laser source stopped reading";

// One item of the framed stream.
struct JptItem {
    enum Kind { Frame, Error, End, Timeout };
    Kind kind;
    std::optional<JptFrame> frame;  // Frame
    std::string error;              // Error

    static JptItem of(JptFrame f) { return {Frame, std::move(f), {}}; }
    static JptItem failed(std::string text) { return {Error, std::nullopt, std::move(text)}; }
    static JptItem end() { return {End, std::nullopt, {}}; }
    static JptItem timeout() { return {Timeout, std::nullopt, {}}; }
};

class FramedStream {
public:
    using Clock = runtime::Clock;

    // Deadlines are on `clock`.
    explicit FramedStream(std::unique_ptr<ByteStream> stream, const Clock& clock = runtime::steady_clock());

    const Clock& clock() const { return *clock_; }

    // The next frame, error or end, waiting until `deadline` at most
    // (Timeout when it passes). Frames already buffered come out without a
    // read. An error item is followed by one End; after that the stream is
    // read again as usual.
    asio::awaitable<JptItem> next(Clock::time_point deadline);

    // The next item if one is ready now, reading only what the byte stream
    // already holds; Timeout when nothing is ready.
    JptItem poll();

    // Encodes `frame` and writes it out before `deadline`; an empty text on
    // success, otherwise the write error (SEND_TIMEOUT_TEXT when the stream
    // took no more bytes in time). Unsent bytes never stay behind after a
    // failure: a request reported as failed must not go out later behind the
    // next one.
    asio::awaitable<std::string> send(const JptFrame& frame, Clock::time_point deadline = Clock::time_point::max());

    ByteStream& bytes() { return *stream_; }
    std::size_t buffered() const { return tail_ - head_; }

private:
    std::optional<JptFrame> decode_buffered();
    // One read without waiting; Timeout means nothing was there.
    std::optional<JptItem> read_step(bool& would_block);

    std::unique_ptr<ByteStream> stream_;
    const Clock* clock_;
    std::vector<std::uint8_t> rbuf_;
    std::size_t head_ = 0, tail_ = 0;
    std::vector<std::uint8_t> wbuf_;
    bool may_hold_frame_ = false;
    bool error_reported_ = false;
};

}  // namespace qvl::jpt
