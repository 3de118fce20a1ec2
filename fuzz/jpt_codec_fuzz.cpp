// The JPT decoder over arbitrary bytes: it never reads out of bounds, never
// consumes more than it has, and cuts the same frames from a buffer that
// arrives in two pieces as from the whole buffer.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpt/codec.hpp"

namespace {

std::vector<qvl::jpt::JptFrame> drain(std::vector<std::uint8_t>& buf) {
    std::vector<qvl::jpt::JptFrame> out;
    for (;;) {
        auto r = qvl::jpt::decode_jpt_frame(buf);
        if (r.consumed > buf.size()) std::abort();
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        if (!r.frame) {
            // "Need more" must be stable: a second look changes nothing.
            if (qvl::jpt::decode_jpt_frame(buf).consumed != 0) std::abort();
            return out;
        }
        if (r.frame->payload().size() > qvl::jpt::JPT_MAX_PAYLOAD) std::abort();
        out.push_back(*r.frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> whole(data, data + size);
    const auto expected = drain(whole);

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    std::vector<std::uint8_t> split(data, data + cut);
    auto got = drain(split);
    split.insert(split.end(), data + cut, data + size);
    auto rest = drain(split);
    got.insert(got.end(), rest.begin(), rest.end());
    // What stays buffered may differ only in junk before the first start mark.
    auto from_mark = [](const std::vector<std::uint8_t>& b) {
        std::size_t i = 0;
        while (i < b.size() && b[i] != qvl::jpt::JPT_START_MARK) ++i;
        return std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    };
    if (got != expected || from_mark(split) != from_mark(whole)) std::abort();

    // Every frame re-encodes to a form that reads back the same.
    for (const auto& f : expected) {
        std::vector<std::uint8_t> wire;
        qvl::jpt::encode_jpt_frame(f, wire);
        auto r = qvl::jpt::decode_jpt_frame(wire);
        if (!r.frame || !(*r.frame == f) || r.consumed != wire.size()) std::abort();
    }
    return 0;
}
