// The TOSK decoder over arbitrary datagrams: it never reads out of bounds,
// and whatever it accepts encodes back to the leading bytes of the datagram
// (all of them for messages that end in a bytes-to-the-end field) and decodes
// again to the same message.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tosk/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::tosk::ByteView datagram(data, size);
  auto message = qvl::tosk::decode_tosk_message(datagram);
  auto fragment = qvl::tosk::peek_video_fragment(datagram);
  if (fragment.has_value() != (message && std::holds_alternative<qvl::tosk::VideoFragment>(*message))) std::abort();
  if (!message) return 0;
  const auto again = qvl::tosk::encode_tosk_message(*message);
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  if (qvl::tosk::decode_tosk_message(again) != message) std::abort();
  return 0;
}
