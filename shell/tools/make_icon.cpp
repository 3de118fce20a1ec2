// Writes the product icon file, drawn by the shell's own mark, to the path
// given: `cmake --build <build> --target qvl_icons` remakes the committed
// shell/icons/quelt.ico with it.
#include "shell/icon.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qvl_make_icon <out.ico>\n");
    return 2;
  }
  const auto bytes = qvl::shell::product_icon_file();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "qvl_make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
