// A stand-in for a Windows installer: records its arguments in
// "<its own path>.args", one a line, and ends.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string path = std::string(argv[0]) + ".args";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
