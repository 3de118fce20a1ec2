#include "jpt/frame.hpp"

#include <algorithm>

namespace qvl::jpt {

JptFrame::JptFrame(std::uint16_t command, std::span<const std::uint8_t> payload)
    : command_(command) {
    if (payload.size() > JPT_MAX_PAYLOAD) {
        throw std::length_error("JPT payload longer than 255 bytes");
    }
    payload_ = std::make_shared<const std::vector<std::uint8_t>>(payload.begin(), payload.end());
}

bool operator==(const JptFrame& a, const JptFrame& b) {
    return a.command_ == b.command_ && std::ranges::equal(*a.payload_, *b.payload_);
}

JptFrame jpt_request(std::uint16_t command, std::uint16_t word) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word & 0xFF),
                                   static_cast<std::uint8_t>(word >> 8)};
    return JptFrame(command, bytes);
}

}  // namespace qvl::jpt
