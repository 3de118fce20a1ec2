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

JptDecodeResult decode_jpt_frame(std::span<const std::uint8_t> buffer) {
    const std::size_t n = buffer.size();
    std::size_t from = 0;  // bytes before `from` are already known to be waste
    for (;;) {
        const auto it = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                                  JPT_START_MARK);
        if (it == buffer.end()) {
            return {std::nullopt, n};  // no start mark anywhere: all of it is junk
        }
        const std::size_t i = static_cast<std::size_t>(it - buffer.begin());
        if (n < i + 4) {
            return {std::nullopt, from};
        }
        const std::size_t len = buffer[i + 3];
        if (n < i + len + JPT_FRAME_OVERHEAD) {
            return {std::nullopt, from};
        }
        if (buffer[i + len + 4] != JPT_END_MARK) {
            from = i + 1;  // drop just this start mark and look again
            continue;
        }
        const auto command = static_cast<std::uint16_t>(buffer[i + 1] | (buffer[i + 2] << 8));
        return {JptFrame(command, buffer.subspan(i + 4, len)), i + len + JPT_FRAME_OVERHEAD};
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
