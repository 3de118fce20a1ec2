#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jpt/codec.hpp"

namespace qvl::jpt {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const JptFrame& f) {
    Bytes out;
    encode_jpt_frame(f, out);
    return out;
}

// A receive buffer as a stream keeps it: bytes appended at the back, the
// decoder's consumed bytes taken from the front.
struct Buffer {
    Bytes bytes;
    std::optional<JptFrame> next() {
        auto r = decode_jpt_frame(bytes);
        EXPECT_LE(r.consumed, bytes.size());
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        return r.frame;
    }
    std::vector<JptFrame> drain() {
        std::vector<JptFrame> out;
        while (auto f = next()) out.push_back(*f);
        return out;
    }
    void add(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

TEST(jpt_codec, encodes_wire_form) {
    EXPECT_EQ(encode(JptFrame(0x0051, {0x01, 0x00})), (Bytes{0x24, 0x51, 0x00, 0x02, 0x01, 0x00, 0x2A}));
    EXPECT_EQ(encode(JptFrame(0x0151, {0x01, 0x00})), (Bytes{0x24, 0x51, 0x01, 0x02, 0x01, 0x00, 0x2A}));
    EXPECT_EQ(encode(JptFrame(0x0011, {})), (Bytes{0x24, 0x11, 0x00, 0x00, 0x2A}));
    EXPECT_EQ(encode(jpt_request(0x0001, 2048)), (Bytes{0x24, 0x01, 0x00, 0x02, 0x00, 0x08, 0x2A}));

    Bytes out{0xEE};  // appends, never overwrites
    encode_jpt_frame(JptFrame(0x18, {0x64, 0x00}), out);
    EXPECT_EQ(out, (Bytes{0xEE, 0x24, 0x18, 0x00, 0x02, 0x64, 0x00, 0x2A}));
}

TEST(jpt_codec, payload_limit_is_255_bytes) {
    Bytes payload(255);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const JptFrame big(0x42, payload);
    const Bytes wire = encode(big);
    ASSERT_EQ(wire.size(), 260u);
    EXPECT_EQ(wire[3], 0xFF);
    EXPECT_EQ(wire.back(), 0x2A);
    auto r = decode_jpt_frame(wire);
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(*r.frame, big);
    EXPECT_EQ(r.consumed, 260u);

    EXPECT_THROW(JptFrame(0x42, Bytes(256)), std::length_error);
}

struct DecodeCase {
    const char* name;
    Bytes input;
    std::vector<JptFrame> frames;  // every frame the buffer yields, in order
    Bytes left;                    // what stays buffered afterwards
};

TEST(jpt_codec, decodes_buffers) {
    const std::vector<DecodeCase> cases = {
        {"plain", {0x24, 0x51, 0x00, 0x02, 0x01, 0x00, 0x2A}, {JptFrame(0x51, {0x01, 0x00})}, {}},
        {"junk before start mark", {0x00, 0x11, 0x24, 0x51, 0x00, 0x00, 0x2A}, {JptFrame(0x51, {})}, {}},
        {"no start mark", {0x11, 0x22, 0x33}, {}, {}},
        {"short header waits", {0x24, 0x51, 0x00}, {}, {0x24, 0x51, 0x00}},
        {"short payload waits, junk kept", {0x07, 0x24, 0x51, 0x00, 0x02, 0x01},
         {}, {0x07, 0x24, 0x51, 0x00, 0x02, 0x01}},
        {"end mark byte inside payload", {0x24, 0x10, 0x00, 0x01, 0x2A, 0x2A}, {JptFrame(0x10, {0x2A})}, {}},
        {"start mark byte as command", {0x24, 0x24, 0x00, 0x00, 0x2A}, {JptFrame(0x24, {})}, {}},
        {"bad end mark then good frame",
         {0x24, 0x51, 0x00, 0x01, 0x07, 0x2B, 0x24, 0x48, 0x00, 0x02, 0x0A, 0x00, 0x2A},
         {JptFrame(0x48, {0x0A, 0x00})}, {}},
        // Frames inside a damaged frame's bytes. With a whole frame right
        // behind it, its own end mark was hit: what is inside is payload.
        {"frame in a damaged payload, good frame behind",
         {0x24, 0x51, 0x00, 0x05, 0x24, 0x10, 0x00, 0x00, 0x2A, 0x2B, 0x24, 0x48, 0x00, 0x02, 0x0A, 0x00, 0x2A},
         {JptFrame(0x48, {0x0A, 0x00})}, {}},
        // Nothing behind it yet: no frame until the bytes behind tell.
        {"frame in a damaged payload waits for what follows",
         {0x24, 0x51, 0x00, 0x05, 0x24, 0x10, 0x00, 0x00, 0x2A, 0x2B}, {},
         {0x24, 0x51, 0x00, 0x05, 0x24, 0x10, 0x00, 0x00, 0x2A, 0x2B}},
        {"frame in a damaged payload, junk behind",
         {0x24, 0x51, 0x00, 0x05, 0x24, 0x10, 0x00, 0x00, 0x2A, 0x2B, 0x00}, {}, {}},
        // A stray start mark, or a frame cut short: the good frames inside
        // its supposed length run on past it, so they are taken.
        {"stray start mark before a frame",
         {0x24, 0x24, 0x48, 0x00, 0x02, 0x0A, 0x00, 0x2A}, {JptFrame(0x48, {0x0A, 0x00})}, {}},
        {"cut frame, then a frame reaching past its length",
         {0x24, 0x51, 0x00, 0x02, 0x01, 0x24, 0x48, 0x00, 0x02, 0x0A, 0x00, 0x2A},
         {JptFrame(0x48, {0x0A, 0x00})}, {}},
        {"cut frame, then frames back to back past its length",
         {0x24, 0x51, 0x00, 0x0C, 0x24, 0x38, 0x00, 0x02, 0x0F, 0x08, 0x2A, 0x24, 0x39, 0x00, 0x02, 0x10, 0x00, 0x2A},
         {JptFrame(0x38, {0x0F, 0x08}), JptFrame(0x39, {0x10, 0x00})}, {}},
        // A frame wholly inside the length of a cut one, with junk after:
        // it cannot be told from payload, so it is dropped.
        {"frame inside a cut frame's length, junk after",
         {0x24, 0x51, 0x00, 0x09, 0x01, 0x24, 0x48, 0x00, 0x02, 0x32, 0x00, 0x2A, 0x00, 0x00, 0x00}, {}, {}},
        // Payload that looks like a start mark with a long length: the good
        // frame right behind the damaged one still comes out at once.
        {"start mark in a damaged payload, good frame behind",
         {0x24, 0x51, 0x00, 0x03, 0xAA, 0x24, 0x10, 0x2B, 0x24, 0x48, 0x00, 0x02, 0x0A, 0x00, 0x2A},
         {JptFrame(0x48, {0x0A, 0x00})}, {}},
        {"several frames in one read",
         {0x24, 0x38, 0x00, 0x02, 0x0F, 0x08, 0x2A, 0x24, 0x39, 0x00, 0x02, 0x10, 0x00, 0x2A, 0x24, 0x79, 0x00,
          0x00, 0x2A},
         {JptFrame(0x38, {0x0F, 0x08}), JptFrame(0x39, {0x10, 0x00}), JptFrame(0x79, {})}, {}},
        {"damaged frames between good ones",
         {0x24, 0x01, 0x00, 0x00, 0x2A, 0x24, 0x02, 0x00, 0x01, 0x05, 0x00, 0xFF, 0x24, 0x03, 0x00, 0x00, 0x2B,
          0x24, 0x04, 0x00, 0x01, 0x2A, 0x2A},
         {JptFrame(0x01, {}), JptFrame(0x04, {0x2A})}, {}},
        {"trailing partial after frame", {0x24, 0x01, 0x00, 0x00, 0x2A, 0x99, 0x24, 0x02},
         {JptFrame(0x01, {})}, {0x99, 0x24, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b{c.input};
        EXPECT_EQ(b.drain(), c.frames);
        EXPECT_EQ(b.bytes, c.left);
    }
}

TEST(jpt_codec, frame_completes_as_bytes_arrive) {
    Buffer b;
    b.add({0x24, 0x51, 0x00});
    EXPECT_FALSE(b.next());
    EXPECT_EQ(b.bytes.size(), 3u);
    b.add({0x02, 0x01});
    EXPECT_FALSE(b.next());
    EXPECT_EQ(b.bytes.size(), 5u);
    b.add({0x00, 0x2A});
    auto f = b.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, JptFrame(0x51, {0x01, 0x00}));
    EXPECT_TRUE(b.bytes.empty());
}

TEST(jpt_codec, same_frames_at_every_split) {
    // Junk, a damaged frame, marks inside payloads and a max-size frame.
    Bytes payload(255, 0x2A);
    payload[0] = 0x24;
    const std::vector<JptFrame> want = {JptFrame(0x51, {0x01, 0x00}), JptFrame(0x2A24, {0x24, 0x2A, 0x24}),
                                        JptFrame(0x42, payload), JptFrame(0x79, {})};
    Bytes stream;
    stream.reserve(1024);
    for (std::uint8_t b : {0x11, 0x22, 0x24, 0x05, 0x00, 0x01, 0x00, 0x00}) stream.push_back(b);  // junk, damaged
    for (const auto& f : want) {
        const Bytes w = encode(f);
        stream.insert(stream.end(), w.begin(), w.end());
    }
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Buffer b;
        std::vector<JptFrame> got;
        b.add(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        for (auto& f : b.drain()) got.push_back(f);
        b.add(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        for (auto& f : b.drain()) got.push_back(f);
        ASSERT_EQ(got, want) << "split at " << cut;
        EXPECT_TRUE(b.bytes.empty());
    }
    // And one byte at a time.
    Buffer b;
    std::vector<JptFrame> got;
    for (auto byte : stream) {
        b.add({byte});
        for (auto& f : b.drain()) got.push_back(f);
    }
    EXPECT_EQ(got, want);
}

TEST(jpt_codec, code_kind_table) {
    for (std::uint16_t unknown : {0, 18, 19, 26, 32, 35, 41, 68, 74, 76, 84, 104, 0x79, 0x8A, 106, 65535}) {
        EXPECT_EQ(jpt_code_kind(unknown), 255) << unknown;
    }
    for (std::uint16_t known : {1, 17, 20, 25, 30, 31, 33, 34, 0x28, 50, 0x38, 67, 70, 73, 75, 0x51, 83, 100, 103, 105}) {
        EXPECT_EQ(jpt_code_kind(known), known) << known;
    }
}

}  // namespace
}  // namespace qvl::jpt
