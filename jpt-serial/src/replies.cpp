#include "jpt/replies.hpp"

#include <cmath>

#include "runtime/text.hpp"
#include "runtime/utf8.hpp"

namespace qvl::jpt {

std::uint16_t power_word(std::uint16_t percent) {
    // Single precision, as the laser source's own tools scale it: v / 100 * 4096.
    const float scaled = static_cast<float>(percent) / 100.0f * 4096.0f;
    const float rounded = std::round(scaled);
    return rounded >= 65535.0f ? 65535 : static_cast<std::uint16_t>(rounded);
}

std::uint16_t inside_control_word(const InsideControlFlags& f) {
    return static_cast<std::uint16_t>((f.mo ? 1 : 0) | (f.pa ? 2 : 0) | (f.pw ? 4 : 0) | (f.freq ? 8 : 0) |
                                      (f.power ? 16 : 0));
}

std::uint16_t ext_config_word(const ExtConfigFlags& f) {
    std::uint16_t w = 0;
    for (std::size_t i = 0; i < f.bit.size(); ++i) {
        if (f.bit[i]) w = static_cast<std::uint16_t>(w | (1u << i));
    }
    return w;
}

std::string short_reply_text(std::size_t got) {
    return runtime::fmt_text("reply too short: {} payload bytes, 2 expected", got);
}

toolkit::Result<std::uint16_t> reply_word(std::span<const std::uint8_t> payload) {
    if (payload.size() < 2) return toolkit::Error{short_reply_text(payload.size())};
    return static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
}

InsideControlFlags decode_inside_control(std::uint16_t w) {
    return {(w & 1) != 0, (w & 2) != 0, (w & 4) != 0, (w & 8) != 0, (w & 16) != 0};
}

ExtConfigFlags decode_ext_config(std::uint16_t w) {
    ExtConfigFlags f;
    for (std::size_t i = 0; i < f.bit.size(); ++i) f.bit[i] = (w >> i) & 1;
    return f;
}

AlarmFlags decode_alarm_status(std::uint16_t w) {
    auto b = [w](int i) { return ((w >> i) & 1) != 0; };
    return {b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7)};
}

std::optional<std::uint16_t> way_code(std::string_view text) {
    if (text == "laser_red") return 2;
    if (text == "laser") return 1;
    if (text == "red") return 0;
    return std::nullopt;
}

std::string_view preferred_way_text(std::uint16_t word) {
    if (word == 2) return "laser_red";
    if (word == 1) return "laser";
    return "red";
}

std::string_view alarm_record_name(std::uint8_t code) {
    static constexpr std::string_view names[] = {"NoAlarmRecord", "BoardTempLT",    "OpticalTempLT",
                                                 "BoardTempOT",   "OpticalTempOT",  "PreCurrentLow",
                                                 "PowerSupllyLow", "SeedPulseLose", "SeedTEC"};
    return code < std::size(names) ? names[code] : names[0];
}

std::vector<std::string> alarm_record_names(std::span<const std::uint8_t> record, std::size_t limit) {
    std::vector<std::string> out;
    for (std::uint8_t b : record) {
        if (out.size() >= limit) break;
        const std::uint8_t code = (b >= 1 && b <= 8) ? b : 0;
        if (code != 0) out.emplace_back(alarm_record_name(code));
    }
    return out;
}

toolkit::Result<std::string> utf8_text(std::span<const std::uint8_t> s) {
    const auto error = runtime::first_utf8_error(s);
    if (!error) return std::string(s.begin(), s.end());
    if (error->incomplete) {
        return toolkit::Error{runtime::fmt_text("incomplete utf-8 byte sequence from index {}", error->valid_up_to)};
    }
    return toolkit::Error{
        runtime::fmt_text("invalid utf-8 sequence of {} bytes from index {}", error->length, error->valid_up_to)};
}

}  // namespace qvl::jpt
