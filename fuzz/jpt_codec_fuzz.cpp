// The JPT decoder over arbitrary bytes: it never reads out of bounds, never
// consumes more than it has, and cuts the same frames from a buffer that
// arrives in two pieces as from the whole buffer.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "jpt/codec.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Cuts the frames from buf[head, end) and moves head past what they used, as
// the link's read buffer does (no erase per frame: that made long inputs
// quadratic here).
std::vector<qvl::jpt::JptFrame> drain(const Bytes& buf, std::size_t& head) {
    std::vector<qvl::jpt::JptFrame> out;
    for (;;) {
        const std::span<const std::uint8_t> rest(buf.data() + head, buf.size() - head);
        auto r = qvl::jpt::decode_jpt_frame(rest);
        if (r.consumed > rest.size()) std::abort();
        head += r.consumed;
        if (!r.frame) {
            // "Need more" must be stable: a second look changes nothing.
            if (qvl::jpt::decode_jpt_frame(rest.subspan(r.consumed)).consumed != 0) std::abort();
            return out;
        }
        if (r.frame->payload().size() > qvl::jpt::JPT_MAX_PAYLOAD) std::abort();
        out.push_back(*r.frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes whole(data, data + size);
    std::size_t whole_head = 0;
    const auto expected = drain(whole, whole_head);

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    Bytes split(data, data + cut);
    std::size_t split_head = 0;
    auto got = drain(split, split_head);
    split.insert(split.end(), data + cut, data + size);
    auto rest = drain(split, split_head);
    got.insert(got.end(), rest.begin(), rest.end());
    // What stays buffered may differ only in junk before the first start mark.
    auto from_mark = [](const Bytes& b, std::size_t head) {
        std::size_t i = head;
        while (i < b.size() && b[i] != qvl::jpt::JPT_START_MARK) ++i;
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    };
    if (got != expected || from_mark(split, split_head) != from_mark(whole, whole_head)) std::abort();

    // Every frame re-encodes to a form that reads back the same.
    for (const auto& f : expected) {
        std::vector<std::uint8_t> wire;
        qvl::jpt::encode_jpt_frame(f, wire);
        auto r = qvl::jpt::decode_jpt_frame(wire);
        if (!r.frame || !(*r.frame == f) || r.consumed != wire.size()) std::abort();
    }
    return 0;
}
