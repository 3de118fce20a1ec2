#include "jpt/framed_stream.hpp"

#include <cstring>

#include "jpt/codec.hpp"

namespace qvl::jpt {

FramedStream::FramedStream(std::unique_ptr<ByteStream> stream, const Clock& clock)
    : stream_(std::move(stream)), clock_(&clock), rbuf_(JPT_READ_BUFFER) {
    wbuf_.reserve(JPT_WRITE_BUFFER);
}

std::optional<JptFrame> FramedStream::decode_buffered() {
    auto r = decode_jpt_frame(std::span<const std::uint8_t>(rbuf_.data() + head_, tail_ - head_));
    head_ += r.consumed;
    if (head_ == tail_) head_ = tail_ = 0;
    return std::move(r.frame);
}

std::optional<JptItem> FramedStream::read_step(bool& would_block) {
    would_block = false;
    if (tail_ == rbuf_.size()) {
        if (head_ > 0) {
            std::memmove(rbuf_.data(), rbuf_.data() + head_, tail_ - head_);
            tail_ -= head_;
            head_ = 0;
        } else {
            // A full buffer without a frame only happens with junk in front of
            // a pending start mark; it resolves within one more frame length.
            rbuf_.resize(rbuf_.size() * 2);
        }
    }
    auto r = stream_->read_now(std::span<std::uint8_t>(rbuf_.data() + tail_, rbuf_.size() - tail_));
    switch (r.kind) {
        case ReadOutcome::Bytes:
            tail_ += r.n;
            may_hold_frame_ = true;
            return std::nullopt;
        case ReadOutcome::WouldBlock:
            would_block = true;
            return std::nullopt;
        case ReadOutcome::End:
            // Everything decodable has been taken; what is left is a cut frame.
            if (tail_ > head_) {
                head_ = tail_ = 0;
                error_reported_ = true;
                return JptItem::failed(BYTES_REMAINING_TEXT);
            }
            return JptItem::end();
        case ReadOutcome::Failed:
            error_reported_ = true;
            return JptItem::failed(std::move(r.error));
    }
    return std::nullopt;
}

asio::awaitable<JptItem> FramedStream::next(Clock::time_point deadline) {
    for (;;) {
        if (error_reported_) {
            error_reported_ = false;
            co_return JptItem::end();
        }
        if (may_hold_frame_) {
            if (auto f = decode_buffered()) co_return JptItem::of(std::move(*f));
            may_hold_frame_ = false;
        }
        bool would_block = false;
        if (auto item = read_step(would_block)) co_return std::move(*item);
        if (!would_block) continue;  // bytes arrived: decode them
        if (clock_->now() >= deadline) co_return JptItem::timeout();
        if (!co_await stream_->wait_readable(deadline, *clock_)) co_return JptItem::timeout();
    }
}

JptItem FramedStream::poll() {
    for (;;) {
        if (error_reported_) {
            error_reported_ = false;
            return JptItem::end();
        }
        if (may_hold_frame_) {
            if (auto f = decode_buffered()) return JptItem::of(std::move(*f));
            may_hold_frame_ = false;
        }
        bool would_block = false;
        if (auto item = read_step(would_block)) return std::move(*item);
        if (would_block) return JptItem::timeout();
    }
}

asio::awaitable<std::string> FramedStream::send(const JptFrame& frame, Clock::time_point deadline) {
    encode_jpt_frame(frame, wbuf_);
    std::size_t done = 0;
    std::string error;
    while (done < wbuf_.size()) {
        auto w = co_await stream_->write_some(std::span<const std::uint8_t>(wbuf_.data() + done, wbuf_.size() - done),
                                              deadline, *clock_);
        if (w.timed_out) {
            error = SEND_TIMEOUT_TEXT;
            break;
        }
        if (!w.error.empty()) {
            error = std::move(w.error);
            break;
        }
        if (w.n == 0) {
            error = WRITE_ZERO_TEXT;
            break;
        }
        done += w.n;
    }
    wbuf_.clear();
    if (!error.empty()) co_return error;
    co_return co_await stream_->flush();
}

}  // namespace qvl::jpt
