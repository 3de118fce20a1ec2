#include "platform/pipe.hpp"

namespace qvl::platform {

std::FILE* open_command_pipe(const std::string& command) { return ::_popen(command.c_str(), "r"); }

int close_command_pipe(std::FILE* pipe) { return ::_pclose(pipe); }

}  // namespace qvl::platform
