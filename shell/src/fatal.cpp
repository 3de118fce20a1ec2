#include "shell/detail/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvl::shell {

void fatal(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(101);
}

}  // namespace qvl::shell
