#pragma once
// Readers of a command's JSON arguments (toolkit/args.hpp), with the
// application's wording of the errors:
//   invalid args `value` for command `set_red_power`: invalid value: integer `65536`, expected u16

#include "toolkit/args.hpp"

namespace qvl::app {

using toolkit::ArgError;
using toolkit::CommandError;
using toolkit::describe_json_value;
using toolkit::invalid_args_text;
using toolkit::invalid_type_text;
using toolkit::invalid_value_text;
using toolkit::missing_key_text;

// The arguments of one request. `raw` is set when the page sent a byte
// payload instead of a JSON object; no application command takes one.
class ArgReader : public toolkit::ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args, bool raw_payload = false)
      : toolkit::ArgReader(command, args, toolkit::ArgTexts::application, raw_payload) {}
};

}  // namespace qvl::app
