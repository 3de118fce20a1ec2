#include <gtest/gtest.h>

#include <string>

#include "sim/tosf_sha256.hpp"
#include "tosk/files.hpp"
#include "tosk/message.hpp"
#include "runtime/utf8.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;

FileBytes bytes(std::string_view s) { return FileBytes(s.begin(), s.end()); }
FileBytes concat(FileBytes a, const FileBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- TOSF ----

TEST(tosk_files_codec, RequestsOnTheWire) {
  auto push = encode_tosf_request({TosfOp::Push, "/data/ş.txt", 0x0102030405060708});
  ASSERT_TRUE(push);
  EXPECT_EQ(*push, concat(concat({'T', 'O', 'S', 'F', 1, 0, 12}, bytes("/data/\xc5\x9f.txt")), {1, 2, 3, 4, 5, 6, 7, 8}));
  auto pull = encode_tosf_request({TosfOp::Pull, "a", std::nullopt});
  ASSERT_TRUE(pull);
  EXPECT_EQ(*pull, bytes(std::string_view("TOSF\x02\x00\x01" "a", 8)));
  auto empty = encode_tosf_request({TosfOp::Push, "", 0});
  EXPECT_EQ(*empty, bytes(std::string_view("TOSF\x01\x00\x00\0\0\0\0\0\0\0\0", 15)));

  EXPECT_TRUE(encode_tosf_request({TosfOp::Pull, std::string(65535, 'p'), std::nullopt}));
  EXPECT_FALSE(encode_tosf_request({TosfOp::Pull, std::string(65536, 'p'), std::nullopt}));
  EXPECT_FALSE(encode_tosf_request({TosfOp::Push, "a", std::nullopt}));
}

TEST(tosk_files_codec, RequestDecoding) {
  const FileBytes push = *encode_tosf_request({TosfOp::Push, "dir/f", 77});
  // Every cut-off prefix asks for more and takes nothing.
  for (std::size_t n = 0; n < push.size(); ++n) {
    EXPECT_TRUE(std::holds_alternative<NeedMore>(decode_tosf_request(FileByteView(push.data(), n)))) << n;
  }
  auto whole = decode_tosf_request(concat(push, {0xAA, 0xBB}));
  ASSERT_TRUE(std::holds_alternative<Decoded<TosfRequest>>(whole));
  EXPECT_EQ(std::get<Decoded<TosfRequest>>(whole).used, push.size());
  EXPECT_EQ(std::get<Decoded<TosfRequest>>(whole).value, (TosfRequest{TosfOp::Push, "dir/f", 77}));

  struct Case {
    const char* name;
    FileBytes input;
  };
  const std::vector<Case> errors = {
      {"magic", bytes("TOSK\x01\x00\x00")},
      {"magic in lower case", bytes("tosf")},
      {"operation 0", bytes(std::string_view("TOSF\x00\x00\x00", 7))},
      {"operation 3", bytes(std::string_view("TOSF\x03\x00\x00", 7))},
      {"path not UTF-8", bytes(std::string_view("TOSF\x02\x00\x02\xC0\x80", 9))},
  };
  for (const auto& c : errors) {
    EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_tosf_request(c.input))) << c.name;
  }
}

TEST(tosk_files_codec, Replies) {
  const FileBytes reply = encode_tosf_reply({7, bytes("yok")});
  EXPECT_EQ(reply, bytes(std::string_view("\x07\x00\x03yok", 6)));
  for (std::size_t n = 0; n < reply.size(); ++n) {
    EXPECT_TRUE(std::holds_alternative<NeedMore>(decode_tosf_reply(FileByteView(reply.data(), n)))) << n;
  }
  auto decoded = decode_tosf_reply(concat(reply, {0, 0, 0, 0, 0, 0, 0, 9}));
  ASSERT_TRUE(std::holds_alternative<Decoded<TosfReply>>(decoded));
  EXPECT_EQ(std::get<Decoded<TosfReply>>(decoded).used, 6u);
  EXPECT_EQ(std::get<Decoded<TosfReply>>(decoded).value, (TosfReply{7, bytes("yok")}));
  EXPECT_EQ(encode_u64_be(0x1122334455667788), (FileBytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(decode_u64_be(FileBytes{0, 0, 0, 0, 0, 0xA0, 0, 1}), 0xA00001u);
}

TEST(tosk_files_codec, LossyUtf8ReplacesEachBadSequenceOnce) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"disk dolu", "disk dolu"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\x80", R},
      {"\xE2\x82", R},              // cut off: one replacement
      {"\xE2\x82z", R + "z"},
      {"\xC0\x80", R + R},          // overlong
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::lossy_utf8(FileBytes(c.in.begin(), c.in.end())), c.out) << c.out;
  }
}

TEST(tosk_files_codec, TransferIdsCountOn) {
  const auto a = next_transfer_id();
  const auto b = next_transfer_id();
  EXPECT_EQ(b, a + 1);
}

TEST(tosk_files_codec, ProgressPayloads) {
  EXPECT_EQ(push_progress_json("/a \"b\"", 10, 20), R"({"path":"/a \"b\"","acked":10,"size":20})");
  EXPECT_EQ(pull_progress_json("/a", 0, 0), R"({"path":"/a","received":0,"size":0})");
}

TEST(tosk_files_codec, DatagramReplies) {
  const std::uint32_t id = 4242;
  auto kind = [&](const ToskMessage& m) { return classify_file_reply(encode_tosk_message(m), id).index(); };
  EXPECT_EQ(kind(FileAck{id, 5}), 1u);
  EXPECT_EQ(std::get<FileAcked>(classify_file_reply(encode_tosk_message(FileAck{id, 5}), id)).acked, 5u);
  EXPECT_EQ(kind(FileResult{id, 0, ""}), 2u);
  EXPECT_EQ(kind(FileAck{id + 1, 5}), 0u);
  EXPECT_EQ(kind(FileResult{id - 1, 0, ""}), 0u);
  EXPECT_EQ(kind(SerialOpenResult{0, ""}), 0u);
  EXPECT_EQ(classify_file_reply(FileBytes{'T', 'O', 'S', 'K', 34, 0}, id).index(), 0u);
}

TEST(tosk_files_codec, Sha256OfTheSimulatedServicesMatchesKnownDigests) {
  EXPECT_EQ(sim::sha256_hex(FileBytes{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sim::sha256_hex(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sim::sha256_hex(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in uneven pieces.
  FileBytes million(1000000, 'a');
  sim::Sha256 s;
  for (std::size_t i = 0; i < million.size(); i += 777) {
    s.update(FileByteView(million.data() + i, std::min<std::size_t>(777, million.size() - i)));
  }
  auto d = s.finish();
  EXPECT_EQ(sim::to_hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ---- the datagram sender's window, over an injected clock ----

using Clock = UdpPushWindow::Clock;
using Slice = std::pair<std::uint64_t, std::uint64_t>;
const Clock::time_point T0{};

std::vector<Slice> drain(UdpPushWindow& w) {
  std::vector<Slice> out;
  while (auto s = w.next_slice()) out.push_back(*s);
  return out;
}

TEST(tosk_files_window, SendsOneWindowOfSlicesAndMoreAsAcksRise) {
  UdpPushWindow w(100000, 0, T0, TransferTiming{});
  auto first = drain(w);
  ASSERT_EQ(first.size(), 64u);  // 76800 bytes
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], (Slice{i * 1200, i * 1200 + 1200}));
  EXPECT_TRUE(w.on_ack(2400, T0 + 1ms));
  EXPECT_EQ(drain(w), (std::vector<Slice>{{76800, 78000}, {78000, 79200}}));
  EXPECT_TRUE(w.on_ack(90000, T0 + 2ms));
  auto rest = drain(w);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), (Slice{99600, 100000}));  // the last one shorter
  EXPECT_EQ(w.next(), 100000u);

  UdpPushWindow empty(0, 0, T0, TransferTiming{});
  EXPECT_TRUE(drain(empty).empty());
}

TEST(tosk_files_window, ResumesAtTheAcknowledgedOffsetAndClampsAcksAtTheSize) {
  UdpPushWindow w(10000, 5000, T0, TransferTiming{});
  EXPECT_EQ(w.acked(), 5000u);
  auto s = drain(w);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s.front(), (Slice{5000, 6200}));
  EXPECT_EQ(s.back(), (Slice{9800, 10000}));
  EXPECT_FALSE(w.on_ack(5000, T0 + 1ms));  // no rise
  EXPECT_FALSE(w.on_ack(10, T0 + 1ms));
  EXPECT_TRUE(w.on_ack(99999, T0 + 2ms));
  EXPECT_EQ(w.acked(), 10000u);

  UdpPushWindow beyond(10000, 20000, T0, TransferTiming{});
  EXPECT_EQ(beyond.acked(), 10000u);
  EXPECT_TRUE(drain(beyond).empty());
}

TEST(tosk_files_window, RewindsToTheAcknowledgedOffsetAtMostEveryInterval) {
  UdpPushWindow w(1000000, 0, T0, TransferTiming{});
  drain(w);
  ASSERT_TRUE(w.on_ack(12000, T0 + 10ms));
  w.maybe_rewind(T0 + 210ms);  // exactly 200 ms since the progress: not yet
  EXPECT_EQ(w.next(), 76800u);
  w.maybe_rewind(T0 + 211ms);
  EXPECT_EQ(w.next(), 12000u);
  auto again = drain(w);
  ASSERT_EQ(again.size(), 64u);
  EXPECT_EQ(again.front().first, 12000u);
  EXPECT_EQ(again.back().second, 12000u + 76800);  // never past acked + window
  w.maybe_rewind(T0 + 400ms);  // less than 200 ms since the last rewind
  EXPECT_EQ(w.next(), 88800u);
  w.maybe_rewind(T0 + 412ms);
  EXPECT_EQ(w.next(), 12000u);
}

TEST(tosk_files_window, StallsWhenNothingRisesForTheLimit) {
  UdpPushWindow w(10000, 0, T0, TransferTiming{});
  drain(w);
  ASSERT_TRUE(w.on_ack(3600, T0 + 1s));
  EXPECT_FALSE(w.on_ack(3600, T0 + 10s));  // a repeated offset does not count
  w.maybe_rewind(T0 + 12s);                // nor does a rewind
  EXPECT_FALSE(w.stalled(T0 + 16s));       // exactly 15 s
  EXPECT_TRUE(w.stalled(T0 + 16s + 1ms));

  // Everything acknowledged but no result: the same limit.
  UdpPushWindow all(10000, 0, T0, TransferTiming{});
  drain(all);
  ASSERT_TRUE(all.on_ack(10000, T0 + 2s));
  EXPECT_TRUE(drain(all).empty());
  EXPECT_FALSE(all.stalled(T0 + 17s));
  EXPECT_TRUE(all.stalled(T0 + 17s + 1ms));
}

}  // namespace
}  // namespace qvl::tosk
