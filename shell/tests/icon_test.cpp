/*
 * Checks the product icon as bytes: in the file the configuration names, in the encoder's output
 * and, where QVL_ICON_RESOURCE is defined, inside the running executable. These routes share
 * read_ico, which checks the container layout and splits it into entries. For the file and encoder
 * tests, pixels then turns an entry back into the row and channel order of draw_mark, so drawing
 * and file compare directly. The window icon is compared with the drawing itself, with no file
 * between.
 */
#include "shell/config.hpp"
#include "shell/context.hpp"
#include "shell/icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef QVL_ICON_RESOURCE
#include <windows.h>
#endif

using namespace qvl::shell;

namespace {

// Little-endian read that walks from the highest byte down: bytes 00 01 give (0x01 << 8) | 0x00 =
// 256. The cast to uint8_t keeps a char of 0x80 or more from being sign-extended over the higher
// bits. There is no bounds check, so the caller must know that at + bytes fits.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

struct Entry {
  int size;
  std::string bitmap;  // BITMAPINFOHEADER, colour rows, mask rows
};

// Reads an .ico of 32-bit bitmaps as Windows does, failing the test on any
// field out of place.
std::vector<Entry> read_ico(const std::string& file) {
  std::vector<Entry> entries;
  EXPECT_GE(file.size(), 6u);
  // EXPECT only records a failure and carries on, and ASSERT can't be used in a function that
  // returns a value. Hence the explicit return wherever going on would read past the end.
  if (file.size() < 6) return entries;
  EXPECT_EQ(le(file, 0, 2), 0u);
  EXPECT_EQ(le(file, 2, 2), 1u) << "not an icon";
  const std::size_t count = le(file, 4, 2);
  EXPECT_GE(count, 1u);
  EXPECT_GE(file.size(), 6 + 16 * count);
  if (file.size() < 6 + 16 * count) return entries;
  // Where the next image must start: right after the 6-byte header and the 16-byte directory
  // entries, then after each image in turn.
  std::size_t next = 6 + 16 * count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t d = 6 + 16 * i;
    // The width is a single byte, so 256 doesn't fit and is stored as 0.
    const int size = static_cast<std::uint8_t>(file[d]) == 0 ? 256 : static_cast<std::uint8_t>(file[d]);
    EXPECT_EQ(file[d], file[d + 1]) << "square";
    EXPECT_EQ(le(file, d + 4, 2), 1u) << "planes";
    EXPECT_EQ(le(file, d + 6, 2), 32u) << "bits per pixel";
    const std::size_t bytes = le(file, d + 8, 4), offset = le(file, d + 12, 4);
    EXPECT_EQ(offset, next) << "images one after the other";
    EXPECT_LE(offset + bytes, file.size());
    if (offset + bytes > file.size()) return entries;
    next = offset + bytes;
    const std::string bitmap = file.substr(offset, bytes);
    // One mask bit per pixel, with rows padded to 4 bytes: size 16 gives (47 / 32) * 4 = 4 and
    // size 48 gives (79 / 32) * 4 = 8.
    const std::size_t mask_row = ((static_cast<std::size_t>(size) + 31) / 32) * 4;
    // For size 16 this is 40 + 1024 + 64 = 1128 bytes.
    EXPECT_EQ(bytes, 40 + static_cast<std::size_t>(size) * size * 4 + mask_row * size);
    EXPECT_EQ(le(bitmap, 0, 4), 40u);
    EXPECT_EQ(le(bitmap, 4, 4), static_cast<std::uint32_t>(size));
    EXPECT_EQ(le(bitmap, 8, 4), static_cast<std::uint32_t>(size * 2)) << "colour and mask heights";
    EXPECT_EQ(le(bitmap, 12, 2), 1u);
    EXPECT_EQ(le(bitmap, 14, 2), 32u);
    EXPECT_EQ(le(bitmap, 16, 4), 0u) << "uncompressed";
    entries.push_back({size, bitmap});
  }
  EXPECT_EQ(next, file.size()) << "nothing after the last image";
  return entries;
}

// The colour rows of a bitmap as top-down R G B A.
std::vector<std::uint8_t> pixels(const Entry& e) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(e.size) * e.size * 4);
  for (int y = 0; y < e.size; ++y)
    for (int x = 0; x < e.size; ++x) {
      // Bitmap rows are stored bottom-up after the 40-byte header, so output row 0 of a 16 px
      // image comes from stored row 15, at byte 40 + 15 * 16 * 4 = 1000.
      const std::size_t src = 40 + (static_cast<std::size_t>(e.size - 1 - y) * e.size + x) * 4;
      auto* px = &rgba[(static_cast<std::size_t>(y) * e.size + x) * 4];
      // Stored order is B G R A, so red and blue trade places.
      px[0] = static_cast<std::uint8_t>(e.bitmap[src + 2]);
      px[1] = static_cast<std::uint8_t>(e.bitmap[src + 1]);
      px[2] = static_cast<std::uint8_t>(e.bitmap[src]);
      px[3] = static_cast<std::uint8_t>(e.bitmap[src + 3]);
    }
  return rgba;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode, as text mode on Windows would translate line endings and alter the image bytes.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(ProductIcon, EveryIconTheConfigurationNamesIsTheMarkInAValidIconFile) {
  const std::vector<std::string> named = {app_config().bundle_icon};
  for (const auto& name : named) {
    SCOPED_TRACE(name);
    const auto path = std::filesystem::path(QVL_SHELL_DIR) / name;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    const std::string file = read_file(path);
    const auto entries = read_ico(file);
    // Has to be fatal: the loop below indexes icon_file_sizes by entry number.
    ASSERT_EQ(entries.size(), std::size(icon_file_sizes));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].size, icon_file_sizes[i]);
      EXPECT_EQ(pixels(entries[i]), draw_mark(entries[i].size).rgba) << entries[i].size << " px";
    }
    // Masks included: remade by `--target qvl_icons` when the drawing changes.
    EXPECT_TRUE(file == product_icon_file()) << "the committed file is not the current drawing";
  }
}

TEST(ProductIcon, WindowIconIsTheMarkAt16) {
  const auto mark = draw_mark(16);
  EXPECT_TRUE(std::equal(mark.rgba.begin(), mark.rgba.end(), default_icon().rgba.begin(), default_icon().rgba.end()));
  // Spot in the middle, transparent corners.
  const auto at = [&](int x, int y) { return &mark.rgba[static_cast<std::size_t>(y * 16 + x) * 4]; };
  // Pixel (8, 8) starts at byte (8 * 16 + 8) * 4 = 544 of the RGBA data.
  EXPECT_EQ(at(8, 8)[0], 0xef);
  EXPECT_EQ(at(8, 8)[3], 0xff);
  EXPECT_EQ(at(0, 0)[3], 0x00);
}

TEST(ProductIcon, EncodesSizesAndTransparencyAsWindowsReadsThem) {
  IconImage dot{.size = 1, .rgba = {1, 2, 3, 0}};
  IconImage big = draw_mark(256);
  const std::vector<IconImage> images = {dot, big};
  const auto file = encode_ico(images);
  const auto entries = read_ico(file);
  ASSERT_EQ(entries.size(), 2u);
  // Byte 22 is the width field of the second directory entry.
  EXPECT_EQ(file[6 + 16], '\0') << "256 is written as 0";
  EXPECT_EQ(entries[1].size, 256);
  // The transparent pixel's mask bit is set; B G R A order in the colour row.
  EXPECT_EQ(static_cast<std::uint8_t>(entries[0].bitmap[44]), 0x80);
  // The length is given because the fourth byte is zero and would otherwise end the string early.
  // The colour row fills bytes 40 to 43, which puts the first mask byte at 44.
  EXPECT_EQ(entries[0].bitmap.substr(40, 4), std::string("\x03\x02\x01\x00", 4));
  EXPECT_EQ(pixels(entries[1]), big.rgba);
  EXPECT_THROW(draw_mark(0), std::invalid_argument);
  EXPECT_THROW(draw_mark(257), std::invalid_argument);
}

#ifdef QVL_ICON_RESOURCE
// The executable carries the same icon as its first icon group, and Windows
// makes an icon of every size.
TEST(ProductIcon, IsTheExecutablesIconResource) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(dir, nullptr);
  const std::string file = product_icon_file();
  const auto entries = read_ico(file);
  ASSERT_EQ(dir[4] | (dir[5] << 8), static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A group entry is 14 bytes, not the 16 of a file entry: the 4-byte file offset is replaced by
    // a 2-byte resource id, read from bytes 12 and 13 below.
    const auto* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
    const int id = e[12] | (e[13] << 8);
    HRSRC icon = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3) /* RT_ICON */);
    ASSERT_NE(icon, nullptr) << id;
    const auto size = SizeofResource(self, icon);
    auto* data = static_cast<BYTE*>(LockResource(LoadResource(self, icon)));
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(data), size), entries[i].bitmap) << entries[i].size << " px";
    HICON made = CreateIconFromResourceEx(data, size, TRUE, 0x00030000, entries[i].size, entries[i].size, 0);
    EXPECT_NE(made, nullptr) << entries[i].size << " px";
    // The icon was created without LR_SHARED, so it belongs to this test and must be destroyed
    // here.
    if (made) DestroyIcon(made);
  }
}
#endif
