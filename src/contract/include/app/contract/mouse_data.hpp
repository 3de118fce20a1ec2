#pragma once
// The strict reader of the "mouse-event" payload. A DOM parser would keep
// the last of two equal keys silently, so this is a small reader of its own.

#include "app/contract/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qvl::app {

// Accepts an object whose keys offset_x, offset_y and buttons each appear
// exactly once (other members are skipped, whatever they hold), or an array
// of exactly those three values in that order. Each value is an integer
// 0..65535 written without sign, fraction or exponent. Only white space may
// follow. On failure returns nullopt and, when `error` is given, a reason.
std::optional<MouseData> read_mouse_data(std::string_view json, std::string* error = nullptr);

}  // namespace qvl::app
