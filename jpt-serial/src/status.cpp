#include "jpt/status.hpp"

#include "jpt/codec.hpp"

namespace qvl::jpt {

namespace {
std::uint16_t u16_at(std::span<const std::uint8_t> p, std::size_t i) {
    return static_cast<std::uint16_t>(p[i] | (p[i + 1] << 8));
}
std::uint32_t u24_at(std::span<const std::uint8_t> p, std::size_t i) {
    return static_cast<std::uint32_t>(p[i]) | (static_cast<std::uint32_t>(p[i + 1]) << 8) |
           (static_cast<std::uint32_t>(p[i + 2]) << 16);
}
}  // namespace

std::optional<StatusMessage> decode_status_message(std::uint16_t code, std::span<const std::uint8_t> p) {
    using namespace status_code;
    const std::uint16_t kind = jpt_code_kind(code);
    std::size_t need = 0;
    switch (kind) {
        case FLAGS: case POWER: case PULSE_WIDTH: case FREQUENCE: case COUNT_ONLY_A: need = 2; break;
        case TEMPERATURE: need = 8; break;
        case COUNT_ONLY_B: need = 16; break;
        case COUNTERS: need = 6; break;
        default: return std::nullopt;
    }
    if (p.size() < need) return std::nullopt;
    StatusMessage m;
    m.kind = kind;
    switch (kind) {
        case FLAGS: {
            const std::uint16_t f = u16_at(p, 0);
            for (std::size_t k = 0; k < m.flags.size(); ++k) m.flags[k] = (f >> k) & 1;
            break;
        }
        case POWER: case PULSE_WIDTH: case FREQUENCE: m.word = u16_at(p, 0); break;
        case TEMPERATURE:
            // Tenths of a degree; the optical sensor's raw 0 is -20.0 degrees.
            m.optical_temp = static_cast<float>(static_cast<int>(u16_at(p, 2)) - 200) / 10.0f;
            m.tec_temp = static_cast<float>(u16_at(p, 4)) / 10.0f;
            break;
        case COUNTERS:
            m.red_times = u24_at(p, 0);
            m.laser_times = u24_at(p, 3);
            break;
        default: break;
    }
    return m;
}

void StatusPackage::add(const StatusMessage& m) {
    using namespace status_code;
    ++frames;
    switch (m.kind) {
        case FLAGS: flags = m.flags; break;
        case POWER: power = m.word; break;
        case PULSE_WIDTH: pulse_width = m.word; break;
        case FREQUENCE: frequence = m.word; break;
        case TEMPERATURE:
            optical_temp = m.optical_temp;
            tec_temp = m.tec_temp;
            break;
        case COUNTERS:
            red_times = m.red_times;
            laser_times = m.laser_times;
            break;
        default: break;
    }
}

}  // namespace qvl::jpt
