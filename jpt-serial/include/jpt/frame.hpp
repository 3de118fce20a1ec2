#pragma once
// One JPT frame: a 16-bit command code and a payload of 0 to 255 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace qvl::jpt {

// The length field is one byte, so longer payloads cannot be expressed.
inline constexpr std::size_t JPT_MAX_PAYLOAD = 255;

// A plain value; the payload is shared and immutable once built, so copies
// are cheap. Building one with more than JPT_MAX_PAYLOAD bytes throws
// std::length_error, so the encoder never meets one.
class JptFrame {
public:
    JptFrame(std::uint16_t command, std::span<const std::uint8_t> payload);
    JptFrame(std::uint16_t command, std::initializer_list<std::uint8_t> payload)
        : JptFrame(command, std::span<const std::uint8_t>(payload.begin(), payload.size())) {}

    std::uint16_t command() const { return command_; }
    std::span<const std::uint8_t> payload() const { return *payload_; }

    friend bool operator==(const JptFrame& a, const JptFrame& b);

private:
    std::uint16_t command_;
    std::shared_ptr<const std::vector<std::uint8_t>> payload_;
};

// The two payload bytes of every request: a u16, low byte first.
JptFrame jpt_request(std::uint16_t command, std::uint16_t word);

}  // namespace qvl::jpt
