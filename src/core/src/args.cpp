/*
 * Reads typed arguments out of an IPC call's JSON and words the error when one is absent or of the
 * wrong kind. The typed readers go through find, which settles raw payloads, non-object arguments
 * and absent keys; they then check the JSON type without converting, so the text "10" is not taken
 * for a number. What they refuse leaves through fail as an ArgError that names both the key and
 * the command.
 */
#include "app/args.hpp"

#include "app/json_write.hpp"
#include "runtime/text.hpp"

namespace qvl::app {

using nlohmann::json;
using runtime::fmt_text;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt_text("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt_text("command {} missing required key {}", command, key);
}

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt_text("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_unsigned: return fmt_text("integer `{}`", std::to_string(v.get<std::uint64_t>()));
    case json::value_t::number_integer: return fmt_text("integer `{}`", std::to_string(v.get<std::int64_t>()));
    // number_text keeps the fraction of a whole float, so 5.0 is shown as `5.0` and can't be
    // mistaken for an integer.
    case json::value_t::number_float: return fmt_text("floating point `{}`", number_text(v.get<double>()));
    case json::value_t::string: {
      std::string quoted;
      // Appends the text with its quotes, which tells string "10" from integer `10` in the
      // message.
      write_string(quoted, v.get_ref<const std::string&>());
      return "string " + quoted;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string invalid_type_text(const json& found, std::string_view wanted) {
  return fmt_text("invalid type: {}, expected {}", describe_json_value(found), wanted);
}

std::string invalid_value_text(const json& found, std::string_view wanted) {
  return fmt_text("invalid value: {}, expected {}", describe_json_value(found), wanted);
}

namespace {

// An integer 0..max, or the reason it is not.
std::optional<std::string> unsigned_problem(const json& v, std::uint64_t max, std::string_view wanted,
                                            std::uint64_t& out) {
  // Must come before the is_number_integer test: that one is true for unsigned numbers too and
  // would refuse 10 as if it were negative.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    if (out > max) return invalid_value_text(v, wanted);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    // nlohmann keeps non-negative integers as unsigned: this is negative.
    return invalid_value_text(v, wanted);
  }
  // Floats end here even when whole: 5.0 for a u16 is an "invalid type", while 65536 is an
  // "invalid value".
  return invalid_type_text(v, wanted);
}

}  // namespace

void ArgReader::fail(std::string_view key, std::string_view reason) const {
  throw ArgError(invalid_args_text(key, command_, reason));
}

// Gives a pointer into the reader's own arguments. The result is nullptr only for an optional key
// that is absent or whose arguments are null as a whole; a key present with the value null still
// yields a pointer.
const json* ArgReader::find(std::string_view key, bool optional) const {
  if (raw_) {
    fail(key, fmt_text("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  if (!args_.is_object()) {
    if (args_.is_null()) {
      if (optional) return nullptr;
      fail(key, missing_key_text(command_, key));
    }
    fail(key, invalid_type_text(args_, "a map"));
  }
  auto it = args_.find(key);
  if (it == args_.end()) {
    if (optional) return nullptr;
    fail(key, missing_key_text(command_, key));
  }
  return &*it;
}

std::string ArgReader::text(std::string_view key) const {
  // With optional false, find throws instead of returning nullptr, so the result is dereferenced
  // unchecked.
  const json& v = *find(key, false);
  if (!v.is_string()) fail(key, invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

bool ArgReader::boolean(std::string_view key) const {
  const json& v = *find(key, false);
  if (!v.is_boolean()) fail(key, invalid_type_text(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) const {
  const json* v = find(key, true);
  // An absent key and an explicit null mean the same here; another non-boolean, such as "true", is
  // an error.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type_text(*v, "a boolean"));
  return v->get<bool>();
}

std::uint16_t ArgReader::u16(std::string_view key) const {
  const json& v = *find(key, false);
  std::uint64_t n = 0;
  // The bound makes the narrowing below lossless: 65535 passes, 65536 fails.
  if (auto p = unsigned_problem(v, 65535, "u16", n)) fail(key, *p);
  return static_cast<std::uint16_t>(n);
}

std::vector<std::string> ArgReader::texts(std::string_view key) const {
  const json& v = *find(key, false);
  if (!v.is_array()) fail(key, invalid_type_text(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One bad element refuses the whole list, and the error names the list's key, not the
    // position.
    if (!e.is_string()) fail(key, invalid_type_text(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) const {
  const json& v = *find(key, false);
  if (!v.is_array()) fail(key, invalid_type_text(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    std::uint64_t n = 0;
    // [1, 256] fails at 256, and the 1 already collected is discarded.
    if (auto p = unsigned_problem(e, 255, "u8", n)) fail(key, *p);
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace qvl::app
