#include "toolkit/args.hpp"

#include "runtime/text.hpp"
#include "toolkit/json_write.hpp"

namespace qvl::toolkit {

using nlohmann::json;
using runtime::fmt_text;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt_text("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt_text("command {} missing required key {}", command, key);
}

std::string missing_state_text(std::string_view argument, std::string_view command) {
  return fmt_text("state for argument `{}` of command `{}` is not installed", argument, command);
}

std::string describe_json_value(const json& v, ArgTexts texts) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt_text("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_unsigned: return fmt_text("integer `{}`", std::to_string(v.get<std::uint64_t>()));
    case json::value_t::number_integer: return fmt_text("integer `{}`", std::to_string(v.get<std::int64_t>()));
    case json::value_t::number_float:
      return fmt_text("floating point `{}`", texts == ArgTexts::plugin ? v.dump() : number_text(v.get<double>()));
    case json::value_t::string: {
      std::string quoted;
      write_string(quoted, v.get_ref<const std::string&>());
      return "string " + quoted;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "sequence";  // a byte list, as the page sent it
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

float to_f32(double d) {
  constexpr double max = std::numeric_limits<float>::max();
  if (d > max) return std::numeric_limits<float>::infinity();
  if (d < -max) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

void ArgReader::fail(std::string_view key, std::string_view reason) const {
  throw ArgError(invalid_args_text(key, command_, reason));
}

void ArgReader::missing(std::string_view key) const {
  switch (texts_) {
    case ArgTexts::application: fail(key, missing_key_text(command_, key));
    case ArgTexts::plugin: throw ArgError(missing_key_text(command_, key));
    case ArgTexts::shell: break;
  }
  throw ArgError(fmt_text("missing required key `{}`", key));
}

namespace {

// The shell names what it wants, not the width: "an integer".
std::string shell_wanted(std::string_view wanted) {
  if (wanted.size() > 1 && (wanted[0] == 'u' || wanted[0] == 'i') && wanted[1] >= '0' && wanted[1] <= '9')
    return "an integer";
  return std::string(wanted);
}

}  // namespace

void ArgReader::wrong_type(std::string_view key, const json& found, std::string_view wanted) const {
  if (texts_ == ArgTexts::shell) throw ArgError(fmt_text("invalid `{}`: {} is expected", key, shell_wanted(wanted)));
  fail(key, fmt_text("invalid type: {}, expected {}", describe_json_value(found, texts_), wanted));
}

void ArgReader::wrong_value(std::string_view key, const json& found, std::string_view wanted) const {
  if (texts_ == ArgTexts::shell) throw ArgError(fmt_text("invalid `{}`: {} is expected", key, shell_wanted(wanted)));
  fail(key, fmt_text("invalid value: {}, expected {}", describe_json_value(found, texts_), wanted));
}

const json* ArgReader::find(std::string_view key, bool optional) const {
  if (raw_) {
    fail(key, fmt_text("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  if (!args_.is_object()) {
    if (texts_ == ArgTexts::application && !args_.is_null()) fail(key, invalid_type_text(args_, "a map"));
    if (optional) return nullptr;
    missing(key);
  }
  auto it = args_.find(key);
  if (it == args_.end() || (texts_ == ArgTexts::shell && it->is_null())) {
    if (optional) return nullptr;
    missing(key);
  }
  return &*it;
}

std::uint64_t ArgReader::as_integer(std::string_view key, const json& v, Limits limits) const {
  const std::string wanted = fmt_text("{}{}", limits.is_signed ? "i" : "u", limits.bits);
  if (!v.is_number_integer()) wrong_type(key, v, wanted);
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > limits.max) wrong_value(key, v, wanted);
    return u;
  }
  const auto s = v.get<std::int64_t>();
  if (s < limits.min || (s > 0 && static_cast<std::uint64_t>(s) > limits.max)) wrong_value(key, v, wanted);
  return static_cast<std::uint64_t>(s);
}

std::string ArgReader::text(std::string_view key) const {
  const json& v = *find(key, false);
  if (!v.is_string()) wrong_type(key, v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) const {
  const json* v = find(key, true);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

bool ArgReader::boolean(std::string_view key) const {
  const json& v = *find(key, false);
  if (!v.is_boolean()) wrong_type(key, v, "a boolean");
  return v.get<bool>();
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) const {
  const json* v = find(key, true);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

float ArgReader::f32(std::string_view key) const {
  const json& v = *find(key, false);
  if (!v.is_number()) wrong_type(key, v, "f32");
  return to_f32(v.get<double>());
}

std::vector<std::string> ArgReader::texts(std::string_view key) const {
  const json& v = *find(key, false);
  if (v.is_binary() && !v.get_binary().empty()) wrong_type(key, json(v.get_binary()[0]), "a string");
  if (v.is_binary()) return {};
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) wrong_type(key, e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) const {
  const json& v = *find(key, false);
  if (v.is_binary()) return v.get_binary();
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(static_cast<std::uint8_t>(as_integer(key, e, limits_of<std::uint8_t>())));
  return out;
}

}  // namespace qvl::toolkit
