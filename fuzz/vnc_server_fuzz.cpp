// The VNC server-message reader and the ZRLE decoder over arbitrary bytes,
// on a 64 x 48 screen: never more consumed than there is, every rectangle
// inside the screen and decoded to exactly width x height x 4 bytes or
// refused, every pixel opaque (a Raw one the colour it was sent in), and the
// same items and pixels whether the bytes come whole or in two pieces, a
// ZRLE chunk that has partly come being inflated ahead as the viewer does
// (rectangles of zero area too).

#include "vnc/rfb.hpp"
#include "vnc/zrle.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using qvl::vnc::Bytes;

// One line per item, until the first error or the end of the input.
std::vector<std::string> read_all(const Bytes& data, std::size_t split) {
  qvl::vnc::ServerReader reader(64, 48);
  // Made at the first ZRLE rectangle: its stream state is the bulk of the
  // work per input, and most inputs hold none.
  std::optional<qvl::vnc::ZrleDecoder> zrle;
  std::vector<std::string> items;
  std::size_t inflated = 0;
  Bytes pending;
  for (int part = 0; part < 2; ++part) {
    const std::size_t from = part == 0 ? 0 : split, to = part == 0 ? split : data.size();
    pending.insert(pending.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(to));
    try {
      for (;;) {
        auto r = reader.next(pending);
        if (r.consumed > pending.size()) std::abort();
        if (r.item) {
          std::string line = std::to_string(r.item->index());
          if (auto* rect = std::get_if<qvl::vnc::Rectangle>(&*r.item)) {
            const auto& h = rect->header;
            if (h.x + h.width > 64 || h.y + h.height > 48) std::abort();
            if (h.encoding == qvl::vnc::ENCODING_ZRLE && !zrle) zrle.emplace();
            Bytes px = h.encoding == qvl::vnc::ENCODING_ZRLE
                           ? zrle->decode(rect->data.subspan(inflated), h.width, h.height)
                           : qvl::vnc::decode_raw(rect->data);
            inflated = 0;
            if (px.size() != std::size_t{h.width} * h.height * 4) std::abort();
            for (std::size_t i = 0; i < px.size(); i += 4) {
              if (px[i + 3] != 255) std::abort();
              if (h.encoding != qvl::vnc::ENCODING_ZRLE && !std::equal(px.begin() + static_cast<std::ptrdiff_t>(i),
                                                                        px.begin() + static_cast<std::ptrdiff_t>(i + 3),
                                                                        rect->data.begin() + static_cast<std::ptrdiff_t>(i)))
                std::abort();
            }
            std::uint32_t sum = 2166136261u;
            for (auto b : px) sum = (sum ^ b) * 16777619u;
            line += " " + std::to_string(h.x) + "," + std::to_string(h.y) + " " + std::to_string(px.size()) + " " +
                    std::to_string(sum);
          }
          items.push_back(line);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        if (!r.item && r.consumed == 0) {
          if (auto arriving = reader.arriving_zrle(pending); arriving && arriving->data.size() > inflated) {
            if (!zrle) zrle.emplace();
            zrle->inflate_ahead(arriving->data.subspan(inflated), arriving->header.width, arriving->header.height);
            inflated = arriving->data.size();
          }
          break;
        }
      }
    } catch (const qvl::vnc::RfbError&) {
      items.push_back("error");
      return items;
    }
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes in(data, data + size);
  const auto whole = read_all(in, size);
  // Two splits: by the first byte (at most 3 into a valid input, its
  // message type) and by the last, in proportion, which reaches into the
  // middle of a rectangle's data.
  const std::size_t splits[] = {size ? data[0] % (size + 1) : 0, size ? data[size - 1] * (size + 1) / 256 : 0};
  for (std::size_t at : splits)
    if (read_all(in, at) != whole) std::abort();
  return 0;
}
