// Compiled into every test executable of the Windows cross build. The C
// runtime turns "\n" into "\r\n" on a text-mode stdout, and the test
// discovery, reading --gtest_list_tests through a pipe, would take the "\r"
// as part of each name. Binary mode is set before main runs.
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

const bool binary_stdout = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

}  // namespace
