#pragma once
// A child process's output read through a pipe (popen / _popen).

#include <cstdio>
#include <string>

namespace qvl::platform {

// Runs `command` through the system's shell; its standard output is read
// from the FILE. Null when it cannot be started.
std::FILE* open_command_pipe(const std::string& command);
// Waits for the command; its exit status, -1 when waiting failed.
int close_command_pipe(std::FILE* pipe);

}  // namespace qvl::platform
