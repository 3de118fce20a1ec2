#pragma once
// Request codes, request words and reply decoding of the laser source's
// commands. Pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jpt/frame.hpp"
#include "toolkit/result.hpp"

namespace qvl::jpt {

namespace code {
inline constexpr std::uint16_t SET_POWER = 0x01;
inline constexpr std::uint16_t SET_FREQUENCE = 0x02;
inline constexpr std::uint16_t SET_PULSE_WIDTH = 0x03;
inline constexpr std::uint16_t SET_EXT_CONFIG = 0x07;
inline constexpr std::uint16_t SET_INSIDE_CONTROL = 0x08;
inline constexpr std::uint16_t CLEAR_ALARM = 0x11;
inline constexpr std::uint16_t SET_RED_POWER = 0x18;
inline constexpr std::uint16_t SET_PREFERRED_WAY = 0x1E;
inline constexpr std::uint16_t GET_PREFERRED_WAY = 0x28;
inline constexpr std::uint16_t GET_EXT_CONFIG = 0x35;
inline constexpr std::uint16_t GET_INSIDE_CONTROL = 0x36;
inline constexpr std::uint16_t GET_LASER_SN = 0x3F;
inline constexpr std::uint16_t GET_ALARM_STATUS = 0x40;
inline constexpr std::uint16_t GET_RED_POWER = 0x48;
inline constexpr std::uint16_t GET_STATUS = 0x51;
inline constexpr std::uint16_t GET_ALARM_RECORD = 0x52;
}  // namespace code

// Payload of every read and of clear_alarm: the word 1.
inline constexpr std::uint16_t QUERY_WORD = 1;

// Percent on the laser source's power scale, where 100 % is 4096.
std::uint16_t power_word(std::uint16_t percent);

struct InsideControlFlags {
    bool mo = false, pa = false, pw = false, freq = false, power = false;
    friend bool operator==(const InsideControlFlags&, const InsideControlFlags&) = default;
};
std::uint16_t inside_control_word(const InsideControlFlags& f);

// Bits 0 to 5 of the external configuration; 3 and 5 are the named ones.
struct ExtConfigFlags {
    std::array<bool, 6> bit{};
    bool fan_speed_control() const { return bit[3]; }
    bool strengthen_model() const { return bit[5]; }
    friend bool operator==(const ExtConfigFlags&, const ExtConfigFlags&) = default;
};
std::uint16_t ext_config_word(const ExtConfigFlags& f);

struct AlarmFlags {
    bool optical_temp_ot = false, board_temp_ot = false, pre_current_low = false, seed_tec = false,
         seed_pulse_lose = false, power_supply_low = false, optical_temp_lt = false, board_temp_lt = false;
    friend bool operator==(const AlarmFlags&, const AlarmFlags&) = default;
};

// The reply word: payload bytes 0 and 1, little-endian; fails on a shorter
// payload with short_reply_text.
toolkit::Result<std::uint16_t> reply_word(std::span<const std::uint8_t> payload);
std::string short_reply_text(std::size_t got);

InsideControlFlags decode_inside_control(std::uint16_t word);
ExtConfigFlags decode_ext_config(std::uint16_t word);
AlarmFlags decode_alarm_status(std::uint16_t word);

// "laser_red" 2, "laser" 1, "red" 0; any other text has no code.
std::optional<std::uint16_t> way_code(std::string_view text);
// 2 "laser_red", 1 "laser", any other word "red".
std::string_view preferred_way_text(std::uint16_t word);

inline constexpr std::size_t ALARM_RECORD_LIMIT = 10;
// The alarm name of a record code 0 to 8 (0 is "NoAlarmRecord").
std::string_view alarm_record_name(std::uint8_t code);
// Names of the non-zero codes of a record in order, bytes outside 1 to 8
// counting as 0, at most `limit` of them.
std::vector<std::string> alarm_record_names(std::span<const std::uint8_t> record,
                                            std::size_t limit = ALARM_RECORD_LIMIT);

// Checks UTF-8 the strict way; an error text names the bad sequence:
// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
toolkit::Result<std::string> utf8_text(std::span<const std::uint8_t> bytes);

}  // namespace qvl::jpt
