// The shell's JSON check that guards every answer and event before it
// reaches a script, against a full JSON parser: whatever the parser accepts
// passes, and whatever passes is JSON (the parser additionally refuses \u
// escapes of unpaired surrogates and numbers beyond a double, which the
// grammar allows and scripts read, and skips a byte order mark at the start,
// which the grammar does not have).
// The shell's string literal writer always gives text that passes.
// (nlohmann takes a NUL byte outside a string for the end of the input.)

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_oracle.hpp"

#include "shell/detail/answer_sink.hpp"
#include "runtime/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool checked = qvl::shell::detail::is_json_text(text);
  if (text.find('\0') != std::string_view::npos) {
    // JSON has no place for a NUL byte; the parser takes one outside a string
    // for the end of the input and would accept what comes before it.
    if (checked) std::abort();
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    // The parser skips a byte order mark at the start; the grammar has none.
    if (checked) std::abort();
  } else {
    const bool parsed = nlohmann::json::accept(text.begin(), text.end());
    if (parsed && !checked) std::abort();
    if (checked && !parsed && !qvl::fuzz::nlohmann_may_refuse_valid(text)) std::abort();
  }

  const std::string literal = qvl::shell::detail::json_string(text);
  if (!qvl::shell::detail::is_json_text(literal)) std::abort();
  const auto back = nlohmann::json::parse(literal, nullptr, false);
  if (!back.is_string()) std::abort();
  // Valid UTF-8 comes back unchanged.
  bool valid = true;
  for (std::size_t i = 0; valid && i < text.size();) {
    const auto c = qvl::runtime::decode_utf8(text.substr(i));
    valid = c.valid;
    i += c.length;
  }
  if (valid && back.get<std::string>() != text) std::abort();
  return 0;
}
