#pragma once
// The JSON writers live in the toolkit, below the plug-ins; the application
// uses them under its own names.

#include "toolkit/json_write.hpp"

namespace qvl::app {

using toolkit::number_text;
using toolkit::valid_utf8_prefix;
using toolkit::write_bool;
using toolkit::write_byte_array;
using toolkit::write_f32;
using toolkit::write_f64;
using toolkit::write_int;
using toolkit::write_null;
using toolkit::write_string;

}  // namespace qvl::app
