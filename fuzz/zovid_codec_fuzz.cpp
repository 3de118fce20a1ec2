// The machine frame decoder and the discovery reply parser over arbitrary
// bytes: never out of bounds, never more consumed than there is, the same
// frames whether the bytes come whole or in two pieces, and the incremental
// reader agreeing with the buffer decoder.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zovid/codec.hpp"
#include "zovid/discovery_reply.hpp"
#include "runtime/utf8.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvl::zovid::LaserFrame;

std::vector<LaserFrame> drain(Bytes& buf) {
  std::vector<LaserFrame> out;
  for (;;) {
    const auto scan = qvl::zovid::scan_frame(buf);
    if (scan.consumed > buf.size()) std::abort();
    auto f = qvl::zovid::decode_frame(buf);
    if (f.has_value() != scan.frame.has_value()) std::abort();
    if (!f) {
      // "Need more" is stable: a second look changes nothing.
      const Bytes before = buf;
      if (qvl::zovid::decode_frame(buf) || buf != before) std::abort();
      return out;
    }
    out.push_back(std::move(*f));
  }
}

void check_stream(const std::uint8_t* data, std::size_t size) {
  Bytes whole(data, data + size);
  const auto expected = drain(whole);

  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Bytes split(data, data + cut);
  auto got = drain(split);
  split.insert(split.end(), data + cut, data + size);
  auto rest = drain(split);
  got.insert(got.end(), rest.begin(), rest.end());
  if (got != expected || split != whole) std::abort();

  qvl::zovid::FrameReader reader;
  std::vector<LaserFrame> incremental;
  for (auto f = reader.push({data, cut}); f; f = reader.next()) incremental.push_back(std::move(*f));
  for (auto f = reader.push({data + cut, size - cut}); f; f = reader.next()) incremental.push_back(std::move(*f));
  if (incremental != expected || reader.buffered() != whole.size()) std::abort();
}

bool valid_utf8(const std::string& s) { return qvl::runtime::is_valid_utf8(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_stream(data, size);
  // The same input with most bytes turned into frame markers, so that heads
  // and tails meet often.
  Bytes dense(data, data + size);
  for (auto& b : dense) b = b < 0x50 ? 0x56 : b < 0xA0 ? 0xAA : b;
  check_stream(dense.data(), dense.size());

  const auto reply = qvl::zovid::parse_discovery_reply({data, size}, "10.0.0.1");
  if (reply.has_value() != (size == qvl::zovid::DISCOVERY_REPLY_SIZE && data[0] == 0x56 && data[1] == 0xAA &&
                            data[58] == 0xAA && data[59] == 0x56)) {
    std::abort();
  }
  // Any 60 bytes between a head and a tail are a reply; its texts are valid UTF-8.
  if (size >= qvl::zovid::DISCOVERY_REPLY_SIZE) {
    Bytes d(data, data + qvl::zovid::DISCOVERY_REPLY_SIZE);
    d[0] = 0x56, d[1] = 0xAA, d[58] = 0xAA, d[59] = 0x56;
    const auto r = qvl::zovid::parse_discovery_reply(d, "10.0.0.1");
    if (!r || !valid_utf8(r->name) || !valid_utf8(r->serial_number) || r->lan_address.size() > 15) std::abort();
  }
  return 0;
}
