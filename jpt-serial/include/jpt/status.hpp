#pragma once
// The status burst: one frame per kind of value, decoded into a package.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <array>

namespace qvl::jpt {

inline constexpr std::size_t STATUS_MIN_FRAMES = 5;
inline constexpr std::size_t STATUS_FULL_FRAMES = 8;

namespace status_code {
inline constexpr std::uint16_t FLAGS = 56;         // 0x38
inline constexpr std::uint16_t POWER = 57;         // 0x39
inline constexpr std::uint16_t PULSE_WIDTH = 58;   // 0x3A
inline constexpr std::uint16_t FREQUENCE = 59;     // 0x3B
inline constexpr std::uint16_t TEMPERATURE = 60;   // 0x3C
inline constexpr std::uint16_t COUNT_ONLY_A = 64;  // 0x40, counted only
inline constexpr std::uint16_t COUNT_ONLY_B = 66;  // 0x42, counted only
inline constexpr std::uint16_t COUNTERS = 70;      // 0x46
}  // namespace status_code

struct StatusMessage {
    std::uint16_t kind = 0;
    std::array<bool, 12> flags{};
    std::uint16_t word = 0;  // power, pulse width or frequency
    float optical_temp = 0, tec_temp = 0;
    std::uint32_t red_times = 0, laser_times = 0;
};

struct StatusPackage {
    std::array<bool, 12> flags{};
    std::uint16_t power = 0, pulse_width = 0, frequence = 0;
    float optical_temp = 0, tec_temp = 0;
    std::uint32_t red_times = 0, laser_times = 0;
    std::size_t frames = 0;

    // Later frames of a kind overwrite earlier ones; every decoded frame counts.
    void add(const StatusMessage& m);
};

// nullopt: no status frame (an unlisted code, or a payload too short for its kind).
std::optional<StatusMessage> decode_status_message(std::uint16_t code, std::span<const std::uint8_t> payload);

}  // namespace qvl::jpt
