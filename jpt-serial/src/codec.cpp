#include "jpt/codec.hpp"

#include <algorithm>
#include <array>

namespace qvl::jpt {

void encode_jpt_frame(const JptFrame& frame, std::vector<std::uint8_t>& out) {
    const auto payload = frame.payload();
    out.reserve(out.size() + payload.size() + JPT_FRAME_OVERHEAD);
    out.push_back(JPT_START_MARK);
    out.push_back(static_cast<std::uint8_t>(frame.command() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(frame.command() >> 8));
    out.push_back(static_cast<std::uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(JPT_END_MARK);
}

namespace {

// What starts at `at`: a whole frame, a frame whose end mark is wrong, no
// start mark, or too few bytes to tell. `end` is one past the frame's bytes.
struct Look {
    enum Kind { Frame, Damaged, NoMark, NeedMore } kind;
    std::size_t end = 0;
};

std::size_t len_of(std::size_t end, std::size_t start) { return end - start - JPT_FRAME_OVERHEAD; }

Look look_at(std::span<const std::uint8_t> buffer, std::size_t at) {
    const std::size_t n = buffer.size();
    if (at >= n) return {Look::NeedMore};
    if (buffer[at] != JPT_START_MARK) return {Look::NoMark};
    if (n < at + 4) return {Look::NeedMore};
    const std::size_t end = at + buffer[at + 3] + JPT_FRAME_OVERHEAD;
    if (n < end) return {Look::NeedMore};
    return {buffer[end - 1] == JPT_END_MARK ? Look::Frame : Look::Damaged, end};
}

}  // namespace

JptDecodeResult decode_jpt_frame(std::span<const std::uint8_t> buffer) {
    const std::size_t n = buffer.size();
    std::size_t from = 0;  // bytes before `from` are already known to be waste
    // The bytes of damaged frames whose start mark may have been stray: from
    // `cover_from` (the first of them that still reaches past the scan) to
    // `cover_end`. A wait keeps them all, so the next call judges the same.
    std::size_t cover_from = 0;
    std::size_t cover_end = 0;
    auto need_more = [&](std::size_t at) { return JptDecodeResult{std::nullopt, cover_end > at ? cover_from : from}; };
    for (;;) {
        const auto it = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                                  JPT_START_MARK);
        if (it == buffer.end()) {
            return {std::nullopt, n};  // no start mark anywhere: all of it is junk
        }
        const std::size_t i = static_cast<std::size_t>(it - buffer.begin());
        const Look here = look_at(buffer, i);
        if (here.kind == Look::NeedMore) return need_more(i);
        if (here.kind == Look::Frame) {
            if (here.end <= cover_end) {
                // Inside a damaged frame it may be that frame's payload. It
                // counts only as the first of a run of frames, back to back,
                // that reaches past the damaged one: then its start mark was
                // the stray one.
                bool reaches_past = false;
                for (std::size_t at = here.end;;) {
                    const Look next = look_at(buffer, at);
                    if (next.kind == Look::NeedMore) return need_more(i);
                    if (next.kind != Look::Frame) break;
                    if (next.end > cover_end) {
                        reaches_past = true;
                        break;
                    }
                    at = next.end;
                }
                if (!reaches_past) {
                    from = i + 1;
                    continue;
                }
            }
            const auto command = static_cast<std::uint16_t>(buffer[i + 1] | (buffer[i + 2] << 8));
            return {JptFrame(command, buffer.subspan(i + 4, len_of(here.end, i))), here.end};
        }
        // A damaged frame. A whole frame right behind it: only its end mark
        // was hit, and nothing inside it is a frame.
        const Look behind = look_at(buffer, here.end);
        if (behind.kind == Look::NeedMore) return need_more(i);
        if (behind.kind == Look::Frame) {
            from = here.end;
            continue;
        }
        // Otherwise its start mark may be stray (a frame cut short before
        // it, junk): look inside it, from the next byte on.
        if (i >= cover_end) cover_from = i;
        cover_end = std::max(cover_end, here.end);
        from = i + 1;
    }
}

namespace {

constexpr std::array<std::uint16_t, 106> make_code_table() {
    std::array<std::uint16_t, 106> t{};
    for (auto& v : t) v = 255;
    auto known = [&t](int lo, int hi) {
        for (int c = lo; c <= hi; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(c);
    };
    known(1, 17);
    known(20, 25);
    known(30, 31);
    known(33, 34);
    known(40, 40);
    known(50, 67);
    known(70, 73);
    known(75, 75);
    known(80, 83);
    known(100, 103);
    known(105, 105);
    return t;
}

constexpr auto CODE_TABLE = make_code_table();

}  // namespace

std::uint16_t jpt_code_kind(std::uint16_t code) {
    return code < CODE_TABLE.size() ? CODE_TABLE[code] : 255;
}

}  // namespace qvl::jpt
