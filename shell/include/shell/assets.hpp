#pragma once
// The front end's files embedded in the executable, each brotli-compressed,
// and the asset protocol's lookup over them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvl::shell {

struct EmbeddedAsset {
  std::string_view path;  // absolute: "/index.html"
  const std::uint8_t* data;
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes after decompression
};

// A table generated at build time by qvl_embed_assets() (shell/cmake/embed.cmake).
struct AssetSet {
  std::span<const EmbeddedAsset> files;
  // Decompresses one file; nothing when its data is damaged. The generated
  // table sets it to decompress_asset (qvl_shell_brotli), so the core itself
  // needs no brotli library.
  std::optional<std::string> (*decode)(const EmbeddedAsset&) = nullptr;
  const EmbeddedAsset* find(std::string_view path) const;
};

// Lookup order for a request path (query and fragment removed, a trailing
// slash removed): the exact path, path + ".html", path + "/index.html", then
// "/index.html". Nothing when none of these exists.
const EmbeddedAsset* resolve_asset(const AssetSet& set, std::string_view request_path);

// The file's bytes decompressed; nothing when the stored data is damaged.
// Defined in qvl_shell_brotli.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// A MIME type from the path's extension ("text/html; charset=utf-8", ...).
std::string_view mime_type_for(std::string_view path);

}  // namespace qvl::shell
