#pragma once
// What the exchanges need of a laser link: one framed stream behind the
// transport lock, and the text that reports the stream's end.

#include <memory>
#include <string>

#include "jpt/framed_stream.hpp"
#include "runtime/async_mutex.hpp"

namespace qvl::jpt {

class JptTransport {
public:
    // The exchanges keep time by `clock`.
    JptTransport(std::unique_ptr<ByteStream> stream, std::string end_text,
                 const runtime::Clock& clock = runtime::steady_clock())
        : stream_(std::move(stream), clock), end_text_(std::move(end_text)) {}
    virtual ~JptTransport() = default;
    JptTransport(const JptTransport&) = delete;
    JptTransport& operator=(const JptTransport&) = delete;

    // The transport lock: held for one exchange at a time.
    runtime::AsyncMutex& lock() { return lock_; }
    // Only while holding lock().
    FramedStream& stream() { return stream_; }
    // "Connection closed." over TCP, "stream kapandı" over the relay.
    const std::string& end_text() const { return end_text_; }
    const runtime::Clock& clock() const { return stream_.clock(); }

private:
    runtime::AsyncMutex lock_;
    FramedStream stream_;
    std::string end_text_;
};

}  // namespace qvl::jpt
