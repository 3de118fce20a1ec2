#include "shell/icon.hpp"

#include <stdexcept>

namespace qvl::shell {

IconImage draw_mark(int size) {
  if (size < 1 || size > 256) throw std::invalid_argument("icon size out of range");
  IconImage image{.size = size, .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  // Drawn on a 16-unit grid, each pixel sampled at its centre.
  const double unit = 16.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = (x + 0.5) * unit - 8.0, dy = (y + 0.5) * unit - 8.0;
      const double d2 = dx * dx + dy * dy;
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      if (d2 <= 7.5 * 7.5) {
        r = 0x1e, g = 0x29, b = 0x3b, a = 0xff;  // plate
        if (d2 <= 5.0 * 5.0) r = 0x7f, g = 0x1d, b = 0x1d;  // halo
        if (d2 <= 2.6 * 2.6) r = 0xef, g = 0x44, b = 0x44;  // spot
      }
      auto* px = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      px[0] = r, px[1] = g, px[2] = b, px[3] = a;
    }
  }
  return image;
}

namespace {

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::size_t mask_row_bytes(int size) { return ((static_cast<std::size_t>(size) + 31) / 32) * 4; }

std::size_t entry_bytes(int size) {
  return 40 + static_cast<std::size_t>(size) * size * 4 + mask_row_bytes(size) * size;
}

// BITMAPINFOHEADER with the doubled height of an icon, then the colour rows
// and the mask rows, both from the bottom.
void put_bitmap(std::string& out, const IconImage& image) {
  const int n = image.size;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(n));
  put32(out, static_cast<std::uint32_t>(n * 2));
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // BI_RGB
  put32(out, static_cast<std::uint32_t>(entry_bytes(n) - 40));
  put32(out, 0), put32(out, 0), put32(out, 0), put32(out, 0);
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      const auto* px = &image.rgba[(static_cast<std::size_t>(y) * n + x) * 4];
      out.push_back(static_cast<char>(px[2]));
      out.push_back(static_cast<char>(px[1]));
      out.push_back(static_cast<char>(px[0]));
      out.push_back(static_cast<char>(px[3]));
    }
  }
  // A set mask bit marks a transparent pixel, for readers that ignore alpha.
  for (int y = n - 1; y >= 0; --y) {
    std::string row(mask_row_bytes(n), '\0');
    for (int x = 0; x < n; ++x) {
      if (image.rgba[(static_cast<std::size_t>(y) * n + x) * 4 + 3] == 0)
        row[static_cast<std::size_t>(x / 8)] = static_cast<char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
    }
    out += row;
  }
}

}  // namespace

std::string encode_ico(std::span<const IconImage> images) {
  std::string out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<unsigned>(images.size()));
  std::size_t offset = 6 + 16 * images.size();
  for (const auto& image : images) {
    if (image.size < 1 || image.size > 256 || image.rgba.size() != static_cast<std::size_t>(image.size) * image.size * 4)
      throw std::invalid_argument("icon image has the wrong shape");
    const auto side = static_cast<char>(image.size == 256 ? 0 : image.size);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(entry_bytes(image.size)));
    put32(out, static_cast<std::uint32_t>(offset));
    offset += entry_bytes(image.size);
  }
  for (const auto& image : images) put_bitmap(out, image);
  return out;
}

std::string product_icon_file() {
  std::vector<IconImage> images;
  for (int size : icon_file_sizes) images.push_back(draw_mark(size));
  return encode_ico(images);
}

}  // namespace qvl::shell
