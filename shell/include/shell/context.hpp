#pragma once
// The generated application context: configuration, grants, embedded front
// end and default window icon. Built once at start-up, read-only afterwards.

#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/grants.hpp"

#include <array>
#include <cstdint>

namespace qvl::shell {

struct WindowIcon {
  static constexpr int width = 16;
  static constexpr int height = 16;
  std::array<std::uint8_t, 16 * 16 * 4> rgba;  // rows from the top, R G B A
};

struct Context {
  AppConfig config;
  Grants grants;
  AssetSet assets;
  WindowIcon icon;
};

// The generated context builder: the built-in configuration, the grants of
// window "main", the given asset set and the default icon. Never fails.
Context make_context(AssetSet assets);

// The 16 x 16 default icon.
const WindowIcon& default_icon();

}  // namespace qvl::shell
