#include "shell/context.hpp"

namespace qvl::shell {

namespace {

// Our mark: a red laser spot with a faint halo on a dark round plate.
WindowIcon draw_icon() {
  WindowIcon icon{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const double dx = x + 0.5 - 8.0, dy = y + 0.5 - 8.0;
      const double d2 = dx * dx + dy * dy;
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      if (d2 <= 7.5 * 7.5) {
        r = 0x1e, g = 0x29, b = 0x3b, a = 0xff;  // plate
        if (d2 <= 5.0 * 5.0) r = 0x7f, g = 0x1d, b = 0x1d;  // halo
        if (d2 <= 2.6 * 2.6) r = 0xef, g = 0x44, b = 0x44;  // spot
      }
      auto* px = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
      px[0] = r, px[1] = g, px[2] = b, px[3] = a;
    }
  }
  return icon;
}

}  // namespace

const WindowIcon& default_icon() {
  static const WindowIcon icon = draw_icon();
  return icon;
}

Context make_context(AssetSet assets) {
  return Context{.config = app_config(), .grants = default_grants(), .assets = assets, .icon = default_icon()};
}

}  // namespace qvl::shell
