#pragma once
// The product mark, drawn at any size, and the Windows icon file (.ico)
// made from it. The window's 16 x 16 default icon and the icon file the
// application configuration names are the same drawing.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvl::shell {

struct IconImage {
  int size = 0;                    // size x size pixels
  std::vector<std::uint8_t> rgba;  // rows from the top, R G B A
};

// The mark at `size` pixels (1 to 256): a red laser spot with a faint halo
// on a dark round plate.
IconImage draw_mark(int size);

// The sizes held by the product icon file, smallest first.
inline constexpr int icon_file_sizes[] = {16, 32, 48};

// An .ico file holding each image as a 32-bit bitmap with its mask, in the
// given order. Images must be 1 to 256 pixels square.
std::string encode_ico(std::span<const IconImage> images);

// The product icon file: the mark at every size of icon_file_sizes.
std::string product_icon_file();

}  // namespace qvl::shell
