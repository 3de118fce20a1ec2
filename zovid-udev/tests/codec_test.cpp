/*
 * Checks the frame codec in both directions. Tables pin single frames byte by byte, and a random
 * test cuts one stream three ways: whole, in chunks with decode_frame, and in chunks with
 * FrameReader. decode_frame takes a frame off the front of the buffer it is given, so what it
 * leaves there matters as much as what it returns.
 */
#include "zovid/codec.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qvl::zovid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty frame means that none is complete yet; the buffer is compared in that case too.
struct DecodeCase {
  const char* what;
  Bytes input;
  std::optional<LaserFrame> frame;
  Bytes left;  // what stays in the buffer
};

TEST(ZovidCodec, DecodeTable) {
  const Bytes hundred_junk(100, 0x11);
  // The tail is looked for only after the six bytes of head, command, two passed-over bytes and
  // flag. The shortest frame therefore has eight bytes, and an AA 56 at the third and fourth byte
  // is no end.
  const DecodeCase cases[] = {
      {"empty", {}, std::nullopt, {}},
      {"single 56", {0x56}, std::nullopt, {0x56}},
      {"100 bytes without a head are kept whole", hundred_junk, std::nullopt, hundred_junk},
      {"junk then empty frame",
       {0x01, 0x02, 0x56, 0xAA, 0x12, 0x00, 0x00, 0x00, 0xAA, 0x56},
       LaserFrame{0x12, 0x00, {}},
       {}},
      {"flag and payload",
       {0x56, 0xAA, 0x12, 0x00, 0x00, 0x05, 0x01, 0x02, 0xAA, 0x56},
       LaserFrame{0x12, 0x05, {0x01, 0x02}},
       {}},
      {"five bytes", {0x56, 0xAA, 0x12, 0x00, 0x00}, std::nullopt, {0x56, 0xAA, 0x12, 0x00, 0x00}},
      {"seven bytes",
       {0x56, 0xAA, 0x12, 0x00, 0x00, 0x00, 0xAA},
       std::nullopt,
       {0x56, 0xAA, 0x12, 0x00, 0x00, 0x00, 0xAA}},
      {"junk before an incomplete frame is dropped",
       {0x09, 0x09, 0x56, 0xAA, 0x12},
       std::nullopt,
       {0x56, 0xAA, 0x12}},
      {"AA 56 inside the command word does not end the frame",
       {0x56, 0xAA, 0xAA, 0x56, 0x00, 0x00, 0x01, 0xAA, 0x56},
       LaserFrame{0xAA, 0x00, {0x01}},
       {}},
      {"first AA 56 of the body ends the frame",
       {0x56, 0xAA, 0x12, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x56, 0x02, 0xAA, 0x56},
       LaserFrame{0x12, 0x00, {0x01}},
       {0x02, 0xAA, 0x56}},
      {"two frames back to back leave the second whole",
       {0x56, 0xAA, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x56, 0x56, 0xAA, 0x02, 0x00, 0x00, 0x07, 0xAA, 0x56},
       LaserFrame{0x01, 0x00, {}},
       {0x56, 0xAA, 0x02, 0x00, 0x00, 0x07, 0xAA, 0x56}},
      {"bytes 3 and 4 are passed over",
       {0x56, 0xAA, 0x12, 0xFE, 0xFD, 0x03, 0xAA, 0x56},
       LaserFrame{0x12, 0x03, {}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = c.input;
    EXPECT_EQ(decode_frame(buffer), c.frame);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(ZovidCodec, LeftoversAreDroppedOnceAHeadFollowsAndSevenBytesComplete) {
  // One byte short of the shortest frame: the tail is cut in half, and the AA has to stay in the
  // buffer for the 56 to complete it.
  Bytes buffer{0x56, 0xAA, 0x12, 0x00, 0x00, 0x00, 0xAA};
  EXPECT_FALSE(decode_frame(buffer));
  buffer.push_back(0x56);
  EXPECT_EQ(decode_frame(buffer), (LaserFrame{0x12, 0x00, {}}));

  // The first three bytes are what the table case with an early AA 56 leaves behind. They count as
  // junk as soon as a head follows.
  buffer = {0x02, 0xAA, 0x56, 0x56, 0xAA, 0x05, 0x00, 0x00, 0x00, 0xAA, 0x56};
  EXPECT_EQ(decode_frame(buffer), (LaserFrame{0x05, 0x00, {}}));
  EXPECT_TRUE(buffer.empty());
}

struct EncodeCase {
  const char* what;
  UploadFileHeader header;
  Bytes bytes;
};

TEST(ZovidCodec, EncodeUploadFileHeader) {
  // After the head come the command 0x12, the kind (2 font, 3 image, 4 vector) and two zero bytes.
  // The size is little-endian, so 1234 = 0x04D2 is D2 04 00 00, while the name is in big-endian
  // UTF-16 units.
  const EncodeCase cases[] = {
      {"font ab.ttf of 1234 bytes",
       {FileKind::Font, 1234, "ab.ttf"},
       {0x56, 0xAA, 0x12, 0x02, 0x00, 0x00, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62,
        0x00, 0x2E, 0x00, 0x74, 0x00, 0x74, 0x00, 0x66, 0xAA, 0x56}},
      {"empty name", {FileKind::Image, 0x01020304, ""},
       {0x56, 0xAA, 0x12, 0x03, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0xAA, 0x56}},
      {"outside the BMP as a surrogate pair", {FileKind::Vector, 0, "\xF0\x9F\x98\x80"},
       {0x56, 0xAA, 0x12, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0xD8, 0x3D, 0xDE, 0x00, 0xAA, 0x56}},
      {"Turkish letters are big-endian units", {FileKind::Font, 0, "ğ"},
       {0x56, 0xAA, 0x12, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0x01, 0x1F, 0xAA, 0x56}},
      {"invalid UTF-8 becomes U+FFFD", {FileKind::Font, 0, "a\xFF"},
       {0x56, 0xAA, 0x12, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x61, 0xFF, 0xFD, 0xAA, 0x56}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out{0xEE};  // appends, never clears
    encode_frame(c.header, out);
    Bytes expected{0xEE};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected);
  }
}

// Frames cut out of a stream must not depend on how the stream was chunked.
TEST(ZovidCodec, ChunkingInvariance) {
  // A fixed seed gives the same streams on each run, so the round number in a failure is enough to
  // find it again.
  std::mt19937 rng(20240611);
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  for (int round = 0; round < 300; ++round) {
    Bytes stream;
    const int parts = 1 + static_cast<int>(rng() % 8);
    for (int p = 0; p < parts; ++p) {
      // About one part in four is junk of 0 to 11 bytes; the rest are frames with 0 to 9 payload
      // bytes.
      switch (rng() % 4) {
        case 0:  // junk, biased towards marker bytes
          for (int i = rng() % 12; i > 0; --i) stream.push_back(rng() % 3 == 0 ? (rng() % 2 ? 0x56 : 0xAA) : byte());
          break;
        default: {
          Bytes f{0x56, 0xAA, byte(), byte(), byte(), byte()};
          // Extra AA bytes make runs such as AA AA 56 before the tail, and a random 56 after one
          // ends the frame early. That is fine here, since the ways of reading are compared with
          // each other and not with the parts put in.
          for (int i = rng() % 10; i > 0; --i) f.push_back(rng() % 4 == 0 ? 0xAA : byte());
          f.push_back(0xAA);
          f.push_back(0x56);
          stream.insert(stream.end(), f.begin(), f.end());
        }
      }
    }
    auto drain = [](Bytes& buffer, std::vector<LaserFrame>& out) {
      while (auto f = decode_frame(buffer)) out.push_back(std::move(*f));
    };
    std::vector<LaserFrame> whole;
    Bytes buffer = stream;
    // The result of reading the stream in one go is the reference for both chunked runs.
    drain(buffer, whole);
    const Bytes whole_left = buffer;

    std::vector<LaserFrame> chunked;
    buffer.clear();
    std::size_t pos = 0;
    while (pos < stream.size()) {
      // Chunks of 1 to 5 bytes are shorter than any frame, so each frame is split at least once,
      // often inside its head or tail.
      const std::size_t n = std::min<std::size_t>(1 + rng() % 5, stream.size() - pos);
      buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos),
                    stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      // Draining after each chunk lets the decoder see every incomplete state on the way, not just
      // the final buffer.
      drain(buffer, chunked);
    }
    ASSERT_EQ(chunked, whole) << "round " << round;

    // The incremental reader cuts the same frames out of the same chunks.
    std::vector<LaserFrame> incremental;
    FrameReader reader;
    pos = 0;
    while (pos < stream.size()) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 5, stream.size() - pos);
      auto f = reader.push(std::span<const std::uint8_t>(stream.data() + pos, n));
      // push hands back one frame at most, so next is asked until it has no more.
      while (f) {
        incremental.push_back(std::move(*f));
        f = reader.next();
      }
      pos += n;
    }
    ASSERT_EQ(incremental, whole) << "round " << round;
    // The reader is compared only by the number of bytes it holds; the bytes themselves are
    // compared for the decode_frame buffer.
    EXPECT_EQ(reader.buffered(), whole_left.size()) << "round " << round;
    EXPECT_EQ(buffer, whole_left) << "round " << round;
  }
}

}  // namespace
}  // namespace qvl::zovid
