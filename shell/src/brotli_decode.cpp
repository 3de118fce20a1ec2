#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace qvl::shell {

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t decoded = asset.raw_size;
  if (asset.raw_size == 0) {
    // An empty file still has a valid (tiny) stream; decode into a scratch byte.
    std::uint8_t scratch = 0;
    decoded = 0;
    auto r = BrotliDecoderDecompress(asset.size, asset.data, &decoded, &scratch);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != 0) return std::nullopt;
    return out;
  }
  auto r = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) return std::nullopt;
  return out;
}

}  // namespace qvl::shell
