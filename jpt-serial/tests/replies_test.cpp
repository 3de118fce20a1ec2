/*
 * Checks the conversions between device words and host values: percentages, flag sets and names,
 * then text bytes and status payloads. No stream or io_context is involved, so a mismatch points
 * straight at byte order, bit position, rounding or a length check.
 */
#include <gtest/gtest.h>

#include "jpt/replies.hpp"
#include "jpt/status.hpp"

namespace qvl::jpt {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(jpt_replies, power_word_scale) {
    // 1600 would scale to 65536, one more than 16 bits hold, so the result stays at 65535 from
    // there on.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> cases = {
        {0, 0}, {1, 41}, {33, 1352}, {50, 2048}, {99, 4055}, {100, 4096}, {1599, 65495}, {1600, 65535}, {65535, 65535}};
    for (auto [percent, word] : cases) EXPECT_EQ(power_word(percent), word) << percent;
    // Exactly v * 1024 / 25 rounded, for every value below the limit.
    for (std::uint32_t v = 0; v < 1600; ++v) {
        // Adding 25 before dividing by 50 rounds to nearest: v = 1 gives 2073 / 50 = 41.
        ASSERT_EQ(power_word(static_cast<std::uint16_t>(v)), (v * 1024 * 2 + 25) / 50) << v;
    }
}

TEST(jpt_replies, words_and_names) {
    EXPECT_EQ(inside_control_word({true, false, false, false, false}), 0x01);
    EXPECT_EQ(inside_control_word({true, true, true, true, true}), 0x1F);
    ExtConfigFlags f = decode_ext_config(0xFFFF);
    // Of the sixteen bits set, the low six survive the round trip.
    EXPECT_EQ(ext_config_word(f), 0x3F);
    EXPECT_EQ(way_code("laser_red"), 2);
    EXPECT_EQ(way_code("laser"), 1);
    EXPECT_EQ(way_code("red"), 0);
    EXPECT_FALSE(way_code("Laser"));
    EXPECT_EQ(alarm_record_name(6), "PowerSupllyLow");
    EXPECT_EQ(alarm_record_name(0), "NoAlarmRecord");
}

TEST(jpt_replies, utf8_check_texts) {
    // The index is where the faulty sequence starts. The byte count covers the part that was well
    // formed, and is at least 1: E2 82 begins a character but 41 cannot continue it, hence 2.
    // Input that ends mid-sequence is reported as incomplete instead.
    const std::vector<std::pair<Bytes, std::string>> bad = {
        {{0xFF}, "invalid utf-8 sequence of 1 bytes from index 0"},
        {{0x41, 0x42, 0xC3}, "incomplete utf-8 byte sequence from index 2"},
        {{0x41, 0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 1"},      // overlong
        {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
        {{0xE2, 0x82, 0x41}, "invalid utf-8 sequence of 2 bytes from index 0"},
        {{0xF0, 0x9F, 0x98, 0x41}, "invalid utf-8 sequence of 3 bytes from index 0"},
        {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {{0x61, 0xF0, 0x9F, 0x98}, "incomplete utf-8 byte sequence from index 1"},
    };
    for (const auto& [bytes, text] : bad) {
        auto r = utf8_text(bytes);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), text);
    }
    auto ok = utf8_text(Bytes{0x41, 0xC3, 0xBC, 0xF0, 0x9F, 0x98, 0x80, 0x00});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value(), std::string("A\xC3\xBC\xF0\x9F\x98\x80", 7) + std::string(1, '\0'));
}

TEST(jpt_status, decodes_each_kind) {
    auto flags = decode_status_message(0x38, Bytes{0x0F, 0x08});
    ASSERT_TRUE(flags);
    // The payload is the little-endian word 0x080F, which has bits 0 to 3 and 11 set.
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(flags->flags[k], k <= 3 || k == 11) << k;

    // C2 01 reads as 450 and gives 25.0, and 150 gives -5.0 below, which fits (raw - 200) / 10.
    // The second temperature has no such offset: 253 gives 25.3.
    auto temps = decode_status_message(0x3C, Bytes{0x00, 0x00, 0xC2, 0x01, 0xFD, 0x00, 0x00, 0x00});
    ASSERT_TRUE(temps);
    EXPECT_EQ(temps->optical_temp, 25.0f);
    EXPECT_EQ(temps->tec_temp, 25.3f);
    auto cold = decode_status_message(0x3C, Bytes{0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(cold->optical_temp, -5.0f);

    // Each counter takes three bytes, low byte first: 10 27 00 is 0x2710, or 10000.
    auto counters = decode_status_message(0x46, Bytes{0x01, 0x00, 0x00, 0x10, 0x27, 0x00});
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->red_times, 1u);
    EXPECT_EQ(counters->laser_times, 10000u);

    // Too short, or not a status code: no status frame.
    EXPECT_FALSE(decode_status_message(0x46, Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(decode_status_message(0x38, Bytes{1}));
    EXPECT_FALSE(decode_status_message(0x42, Bytes(15)));
    // 0x138 shares its low byte with the valid 0x38, so the whole 16-bit code has to count.
    for (std::uint16_t c : {0x51, 61, 68, 0x79, 0x138}) EXPECT_FALSE(decode_status_message(c, Bytes(16))) << c;
    EXPECT_TRUE(decode_status_message(0x40, Bytes{0, 0, 0}));
}

}  // namespace
}  // namespace qvl::jpt
