/*
 * Checks parse_discovery_reply against 60-byte datagrams built by hand, then against what
 * encode_discovery_reply produces. reply_with supplies a zeroed frame whose markers are already
 * valid, and the cases edit just the bytes they care about. The second argument of the parser is
 * the sender's address: it comes back as the reply's source, apart from the LAN address carried
 * inside the datagram.
 */
#include "zovid/discovery_reply.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace qvl::zovid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The edit runs last, after the markers are set, so a case can spoil a marker as well as fill in
// fields.
Bytes reply_with(const std::function<void(Bytes&)>& edit) {
  Bytes d(60, 0);
  d[0] = 0x56;
  d[1] = 0xAA;
  d[58] = 0xAA;
  d[59] = 0x56;
  edit(d);
  return d;
}

// Units are big-endian from offset 6: 0xDE00 as the second unit puts DE in d[8] and 00 in d[9].
// Sixteen units fill bytes 6 to 37; a seventeenth would run into the serial number at 38.
void put_name_units(Bytes& d, std::initializer_list<std::uint16_t> units) {
  std::size_t i = 0;
  for (auto u : units) {
    d[6 + 2 * i] = static_cast<std::uint8_t>(u >> 8);
    d[7 + 2 * i] = static_cast<std::uint8_t>(u);
    ++i;
  }
}

TEST(ZovidDiscoveryReply, RejectsAnythingButA60ByteFramedReply) {
  const Bytes good = reply_with([](Bytes&) {});
  ASSERT_TRUE(parse_discovery_reply(good, "1.2.3.4"));
  // Both wrong lengths end in AA 56, so a parser that looked for the marker from the end without
  // insisting on 60 bytes would let them through.
  Bytes shorter(good.begin(), good.end() - 1);
  shorter[57] = 0xAA;
  shorter[58] = 0x56;
  Bytes longer = good;
  longer.push_back(0x56);
  longer[58] = 0x56;
  longer[59] = 0xAA;
  const Bytes bad[] = {
      shorter,
      longer,
      reply_with([](Bytes& d) { d[0] = 0x55; }),
      reply_with([](Bytes& d) { d[1] = 0xAB; }),
      reply_with([](Bytes& d) { d[58] = 0xAB; }),
      reply_with([](Bytes& d) { d[59] = 0x57; }),
      Bytes(DISCOVERY_PROBE.begin(), DISCOVERY_PROBE.end()),
      {},
  };
  for (const auto& d : bad) EXPECT_FALSE(parse_discovery_reply(d, "1.2.3.4")) << d.size();
}

TEST(ZovidDiscoveryReply, Fields) {
  struct Case {
    const char* what;
    Bytes datagram;
    DiscoveryReply expected;
  };
  const Case cases[] = {
      {"three letters then zero units; any command word",
       reply_with([](Bytes& d) {
         put_name_units(d, {'A', 'B', 'C'});
         d[2] = 0x99, d[3] = 0x98, d[4] = 0x97, d[5] = 0x96;
         // The serial number has bytes 38 to 53 and the LAN address 54 to 57, first octet first:
         // C0 A8 01 05 reads as 192.168.1.5.
         std::memcpy(&d[38], "QV123456", 8);
         d[54] = 0xC0, d[55] = 0xA8, d[56] = 0x01, d[57] = 0x05;
       }),
       {"192.168.43.1", "ABC", "QV123456", "192.168.1.5"}},
      {"all sixteen units used, nothing trimmed",
       reply_with([](Bytes& d) {
         // The letters fill the name up to byte 37 with no zero unit after them, so reading must
         // stop at the field's end and not at a terminator.
         for (std::size_t i = 0; i < 16; ++i) d[7 + 2 * i] = static_cast<std::uint8_t>('a' + i);
         std::memcpy(&d[38], "0123456789ABCDEF", 16);
         d[54] = 0x0A, d[57] = 0x01;
       }),
       {"192.168.43.1", "abcdefghijklmnop", "0123456789ABCDEF", "10.0.0.1"}},
      {"lone high surrogate becomes U+FFFD; serial byte FF too",
       reply_with([](Bytes& d) {
         put_name_units(d, {0xD800, 0x0041});
         d[38] = 'S', d[39] = 0xFF, d[40] = 'N';
       }),
       {"192.168.43.1", "\xEF\xBF\xBD" "A", "S\xEF\xBF\xBDN", "0.0.0.0"}},
      {"lone low surrogate at the end; surrogate pair decoded",
       reply_with([](Bytes& d) { put_name_units(d, {0xD83D, 0xDE00, 0xDC00}); }),
       {"192.168.43.1", "\xF0\x9F\x98\x80\xEF\xBF\xBD", "", "0.0.0.0"}},
      {"only trailing NULs go: leading and inner NULs and spaces stay",
       reply_with([](Bytes& d) {
         // The zero units after the sixth are dropped, but the space before them stays. The
         // expected strings need explicit lengths because they begin with a NUL.
         put_name_units(d, {0, 'X', 0, ' ', 'Y', ' '});
         d[39] = 'Z';
       }),
       {"192.168.43.1", std::string("\0X\0 Y ", 6), std::string("\0Z", 2), "0.0.0.0"}},
      {"reply source differs from the reported LAN address",
       reply_with([](Bytes& d) { d[54] = 10, d[57] = 7; }),
       {"192.168.43.1", "", "", "10.0.0.7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_discovery_reply(c.datagram, "192.168.43.1"), c.expected);
  }
}

TEST(ZovidDiscoveryReply, EncodedReplyReadsBack) {
  auto d = encode_discovery_reply("Vantrel-Ğ-01", "SN-42", {10, 1, 2, 3});
  auto r = parse_discovery_reply(d, "10.1.2.3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Vantrel-Ğ-01");
  EXPECT_EQ(r->serial_number, "SN-42");
  EXPECT_EQ(r->lan_address, "10.1.2.3");
  // A 16th unit that would split a surrogate pair is left out.
  auto cut = parse_discovery_reply(encode_discovery_reply("abcdefghijklmno\xF0\x9F\x98\x80", "", {}), "x");
  ASSERT_TRUE(cut);
  // Fifteen letters leave room for one unit and the emoji needs two, D83D and DE00, so it is
  // dropped whole.
  EXPECT_EQ(cut->name, "abcdefghijklmno");
}

}  // namespace
}  // namespace qvl::zovid
