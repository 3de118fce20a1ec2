#include "shell/context.hpp"

#include "shell/icon.hpp"

#include <algorithm>

namespace qvl::shell {

namespace {

WindowIcon draw_icon() {
  WindowIcon icon{};
  const auto mark = draw_mark(WindowIcon::width);
  std::copy(mark.rgba.begin(), mark.rgba.end(), icon.rgba.begin());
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
