// Writes the front end's typed bindings from the back end's descriptions.
//
//   qvl_bindgen <path>           write the file
//   qvl_bindgen --check <path>   exit 1 when the file differs from what would be written
//   --plugins                    the device plug-ins' bindings (plugin-commands.ts)
//                                instead of the application's (bindings.ts)

#include "app/core/bindings_ts.hpp"
#include "app/core/file_commands.hpp"
#ifdef QVL_BINDGEN_PLUGINS
#include "remote/contract.hpp"
#include "shell/grants.hpp"
#include "tosk/contract.hpp"
#endif

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Returns 2 for a bad command line, to keep it apart from 1, which stands for a failure or a file
// that differs.
int usage() {
  std::fputs("usage: qvl_bindgen [--check] [--plugins] <bindings.ts | plugin-commands.ts>\n", stderr);
  return 2;
}

// Counts lines from 1. For "a\nb" and "a\nc" the shared newline raises the count to 2 and the next
// characters differ, so the result is 2. When one text is the beginning of the other, the result
// is the line on which the shorter one ends.
std::size_t first_differing_line(std::string_view a, std::string_view b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return line;
}

std::string render(bool plugins) {
  if (!plugins) return qvl::app::render_bindings_ts(qvl::app::make_bindings_builder(), qvl::app::record_descriptions());
#ifdef QVL_BINDGEN_PLUGINS
  // Only what the page's window may call (the grants leave out pull_file).
  const auto grants = qvl::shell::default_grants();
  auto granted = [&](const std::string& plugin, std::vector<qvl::toolkit::CommandDesc> commands) {
    // Grants are looked up by the full command name, the form being "plugin:tosk|" followed by the
    // command's own name. The list was taken by value, so erasing touches only this copy.
    std::erase_if(commands, [&](const auto& c) { return !grants.allows("main", "plugin:" + plugin + "|" + c.name); });
    return commands;
  };
  return qvl::app::render_plugin_commands_ts(
      {{"tosk", granted("tosk", qvl::tosk::command_descriptions()), qvl::tosk::event_descriptions()},
       {"remote", granted("remote", qvl::remote::command_descriptions()), qvl::remote::event_descriptions()}},
      qvl::tosk::record_descriptions());
#else
  throw std::runtime_error("built without the device plug-ins");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  bool plugins = false;
  std::string path;
  // Flags may stand before or after the path; a second path leads to the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (a == "--plugins") {
      plugins = true;
    } else if (path.empty()) {
      path = a;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  try {
    // Rendering comes before any file access, so a render that throws leaves the existing file
    // untouched.
    const std::string text = render(plugins);
    if (!check) {
      qvl::app::replace_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      std::printf("wrote %s\n", path.c_str());
      return 0;
    }
    std::string current;
    // Caught here and not by the outer handler, so that the message names the file that could not
    // be read.
    try {
      auto bytes = qvl::app::read_file(path);
      current.assign(bytes.begin(), bytes.end());
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
      return 1;
    }
    // The comparison is byte for byte, so a change of line endings alone counts as a difference.
    if (current == text) {
      std::printf("%s is up to date\n", path.c_str());
      return 0;
    }
    // The suggested command repeats --plugins when it was given; without it the other set of
    // bindings would be written to this path.
    std::fprintf(stderr, "%s differs from the generated bindings (first at line %zu); run: qvl_bindgen %s%s\n",
                 path.c_str(), first_differing_line(current, text), plugins ? "--plugins " : "", path.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvl_bindgen: %s\n", e.what());
    return 1;
  }
}
