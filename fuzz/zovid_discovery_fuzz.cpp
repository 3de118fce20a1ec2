// The discovery reply reader over any datagram: only a 60-byte framed reply
// is read; its texts are valid UTF-8 and its address a dotted quad; and a
// reply read, written again by the machine's encoder and read once more, is
// the same reply (reading is a fixed point of writing).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zovid/discovery_reply.hpp"
#include "zovid/ipv4.hpp"
#include "runtime/utf8.hpp"

namespace {

using qvl::zovid::DISCOVERY_REPLY_SIZE;

bool valid_utf8(const std::string& s) { return qvl::runtime::is_valid_utf8(s); }

void check_reply(const std::uint8_t* d) {
  const std::span<const std::uint8_t> datagram(d, DISCOVERY_REPLY_SIZE);
  const auto r = qvl::zovid::parse_discovery_reply(datagram, "127.0.0.200");
  if (!r || r->source_ip != "127.0.0.200") std::abort();
  if (!valid_utf8(r->name) || !valid_utf8(r->serial_number)) std::abort();
  if (!r->name.empty() && r->name.back() == '\0') std::abort();
  const auto lan = qvl::zovid::parse_ipv4(r->lan_address);
  if (!lan || (*lan)[0] != d[54] || (*lan)[1] != d[55] || (*lan)[2] != d[56] || (*lan)[3] != d[57]) std::abort();

  const std::array<std::uint8_t, 4> command{d[2], d[3], d[4], d[5]};
  const auto again = qvl::zovid::encode_discovery_reply(r->name, r->serial_number, *lan, command);
  const auto r2 = qvl::zovid::parse_discovery_reply(again, "127.0.0.200");
  if (!r2 || r2->name != r->name || r2->lan_address != r->lan_address) std::abort();
  // A serial number with bad bytes grows by their replacement characters and
  // may no longer fit its 16 bytes; one that fits reads back the same.
  if (r->serial_number.size() <= 16 && r2->serial_number != r->serial_number) std::abort();
  // The command word is carried, never looked at.
  if (!std::equal(again.begin() + 2, again.begin() + 6, d + 2)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto r = qvl::zovid::parse_discovery_reply({data, size}, "127.0.0.200");
  const bool framed = size == DISCOVERY_REPLY_SIZE && data[0] == 0x56 && data[1] == 0xAA && data[58] == 0xAA &&
                      data[59] == 0x56;
  if (r.has_value() != framed) std::abort();
  // The first 60-byte windows of the input, framed, are replies. Windows are
  // independent of each other, so a few per input cover the same ground as
  // all of them; checking each of a 4 KiB input's 68 cut the rate to 800/s.
  constexpr std::size_t windows = 4;
  for (std::size_t at = 0; at + DISCOVERY_REPLY_SIZE <= size && at < windows * DISCOVERY_REPLY_SIZE;
       at += DISCOVERY_REPLY_SIZE) {
    std::vector<std::uint8_t> d(data + at, data + at + DISCOVERY_REPLY_SIZE);
    d[0] = 0x56, d[1] = 0xAA, d[58] = 0xAA, d[59] = 0x56;
    check_reply(d.data());
  }
  return 0;
}
