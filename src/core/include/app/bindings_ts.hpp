#pragma once
// The front end's typed bindings (web/src/lib/bindings.ts), rendered from the
// command, record and event descriptions.

#include "app/events.hpp"

#include <string>
#include <vector>

namespace qvl::app {

// TypeScript text of a described type: numbers, booleans, strings, lists,
// maps from text, record names; null for no value.
std::string ts_type(const TypeDesc& t);

std::string render_bindings_ts(const BindingsBuilder& bindings, const std::vector<RecordDesc>& records);

}  // namespace qvl::app
