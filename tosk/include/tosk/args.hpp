// Reading a command's JSON arguments by key (toolkit/args.hpp), with the
// device plug-ins' wording of the errors. A failure throws ArgError; the
// command body then never runs.
#pragma once

#include "toolkit/args.hpp"

namespace qvl::tosk {

using toolkit::ArgError;

class Args : public toolkit::ArgReader {
 public:
  Args(std::string_view command, const nlohmann::json& args)
      : toolkit::ArgReader(command, args, toolkit::ArgTexts::plugin) {}
};

}  // namespace qvl::tosk
