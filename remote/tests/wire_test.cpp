#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/wire.hpp"
#include "toolkit/testing/result_print.hpp"

namespace qvl::remote {
namespace {

TEST(LauncherAddress, PortPartIsDecimalU16ElseDefault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host", "host:27183"},          {"host:", "host:27183"},         {"host:abc", "host:27183"},
      {"host:70000", "host:27183"},    {"host:65536", "host:27183"},    {"host:-1", "host:27183"},
      {"host:+8080", "host:8080"},     {"host:5555", "host:5555"},      {"host:5555:7", "host:5555"},
      {"host:65535", "host:65535"},    {"host:+", "host:27183"},        {"host:0", "host:0"},
      {"192.168.1.20", "192.168.1.20:27183"}, {"host:99999999999999999999", "host:27183"},
  };
  for (const auto& [serial, text] : cases) EXPECT_EQ(parse_serial_address(serial).text(), text) << serial;
  EXPECT_EQ(serial_host("192.168.1.20:27183"), "192.168.1.20");
  EXPECT_EQ(parse_serial_address("192.168.1.20:27183", UPDATER_PORT).host, "192.168.1.20");
}

TEST(Handshake, CodecIdsAndNames) {
  const std::vector<std::pair<Bytes, std::string>> codecs = {
      {{0x68, 0x32, 0x36, 0x34}, "h264"},
      {{0x68, 0x32, 0x36, 0x35}, "h265"},
      {{0x61, 0x76, 0x31, 0x00}, "av1"},
      {{0x00, 0x61, 0x76, 0x31}, "unknown(0x00617631)"},
      {{0xDE, 0xAD, 0xBE, 0xEF}, "unknown(0xdeadbeef)"},
  };
  for (const auto& [id, text] : codecs) EXPECT_EQ(codec_text(id), text);

  auto field = [](std::string head) {
    Bytes b(head.begin(), head.end());
    b.resize(DEVICE_NAME_FIELD_SIZE, 0);
    return b;
  };
  EXPECT_EQ(device_name_text(field("Panel1")), "Panel1");
  EXPECT_EQ(device_name_text(field("")), "");
  EXPECT_EQ(device_name_text(field(std::string("a\0b", 3))), std::string("a\0b", 3));  // inner NULs stay
  EXPECT_EQ(device_name_text(field("x\xFFy")), "x\xEF\xBF\xBDy");
  Bytes full(DEVICE_NAME_FIELD_SIZE, 'n');
  EXPECT_EQ(device_name_text(full), std::string(64, 'n'));
}

TEST(PacketHeader, FlagsPtsAndSize) {
  const Bytes both{0xC0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0x01, 0x00};
  EXPECT_EQ(decode_packet_header(both), (PacketHeader{5, true, true, 256}));
  const Bytes config{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode_packet_header(config), (PacketHeader{0, true, false, 0}));
  const Bytes big_pts{0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode_packet_header(big_pts), (PacketHeader{(1ull << 62) - 1, false, false, 0xFFFFFFFFu}));

  EXPECT_FALSE(packet_size_error(MAX_FRAME_SIZE));
  EXPECT_EQ(packet_size_error(MAX_FRAME_SIZE + 1).value_or(""),
            "Frame boyutu çok büyük: 16777217 bayt (max 16777216)");
}

TEST(Updater, HeaderAndReplies) {
  const auto h = encode_updater_header(3, 5);
  EXPECT_EQ(Bytes(h.begin(), h.end()), (Bytes{0x55, 0x50, 0x44, 0x52, 0x03, 0x00, 0x00, 0x00, 0x05}));

  struct Reply {
    Bytes bytes;
    UpdaterOutcome outcome;
  };
  const std::vector<Reply> replies = {
      {{0x00, 0x00, 0x02, 0x6F, 0x6B}, std::string("ok")},
      {{0x00, 0x00, 0x00}, std::string("")},
      {{0x07, 0x00, 0x00}, toolkit::Error{"Updater hata (status=7)"}},
      {{0x01, 0x00, 0x03, 0x62, 0x61, 0x64}, toolkit::Error{"bad"}},
      {{0x00, 0x00, 0x03, 0x61, 0xC3, 0x62}, std::string("a\xEF\xBF\xBD" "b")},
  };
  for (const auto& r : replies) {
    const auto head = decode_updater_reply_header(ByteView(r.bytes).first(3));
    ASSERT_EQ(head.message_length, r.bytes.size() - 3);
    EXPECT_EQ(updater_outcome(head.status, ByteView(r.bytes).subspan(3)), r.outcome);
  }
}

}  // namespace
}  // namespace qvl::remote
