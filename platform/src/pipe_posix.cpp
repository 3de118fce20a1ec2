#include "platform/pipe.hpp"

namespace qvl::platform {

std::FILE* open_command_pipe(const std::string& command) { return ::popen(command.c_str(), "r"); }

int close_command_pipe(std::FILE* pipe) { return ::pclose(pipe); }

}  // namespace qvl::platform
