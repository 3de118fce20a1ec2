#pragma once
// Reading a command's JSON arguments by key. Each reader returns the value or
// throws ArgError with the text the page receives; the body then never runs.
//
// Three families of commands word their argument errors differently, and the
// page relies on each wording, so a reader is made for one of them:
//   application: invalid args `value` for command `set_red_power`: invalid value: integer `65536`, expected u16
//                invalid args `ip` for command `start`: command start missing required key ip
//   plugin:      invalid args `x` for command `inject_touch`: invalid type: floating point `1.5`, expected i32
//                command inject_touch missing required key x
//   shell:       invalid `url`: a string is expected
//                missing required key `url`

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::toolkit {

// A failure that a command answers with its text, unchanged.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(std::string text) : std::runtime_error(std::move(text)) {}
};

// An argument that could not be read; the body does not run.
class ArgError : public CommandError {
 public:
  using CommandError::CommandError;
};

enum class ArgTexts {
  // The application's own commands: every error wrapped in "invalid args";
  // arguments that are not a map are refused; numbers described as the
  // records write them ("1e20").
  application,
  // The device plug-ins: a missing key unwrapped; arguments that are not a
  // map have no keys; numbers
  // described as nlohmann-json prints them ("1e+20").
  plugin,
  // The shell's own plug-ins: short texts that name only the key; a null
  // counts as missing.
  shell,
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);
// An injected argument (a managed state) that is not there:
// "state for argument `{argument}` of command `{command}` is not installed"
std::string missing_state_text(std::string_view argument, std::string_view command);
// "invalid type: {found}, expected {wanted}" / "invalid value: ..."
std::string invalid_type_text(const nlohmann::json& found, std::string_view wanted);
std::string invalid_value_text(const nlohmann::json& found, std::string_view wanted);
// What a value is, as the messages say it: null, boolean `true`,
// integer `65536`, floating point `1.5`, string "10", sequence, map.
std::string describe_json_value(const nlohmann::json& v, ArgTexts texts = ArgTexts::application);

// Any JSON number as a 32-bit float; beyond the float range it becomes an
// infinity of its sign (a plain cast would be undefined there).
float to_f32(double d);

// The arguments of one request. `raw_payload` is set when the page sent a
// byte payload instead of a JSON object. The reader keeps references to
// `command` and `args`: both must outlive it.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args, ArgTexts texts = ArgTexts::application,
            bool raw_payload = false)
      : command_(command), args_(args), texts_(texts), raw_(raw_payload) {}

  std::string text(std::string_view key) const;
  // Missing or null: nullopt (so for every optional_ reader).
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;

  // An integer that fits T ("expected u16", "expected i32").
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  T integer(std::string_view key) const {
    return static_cast<T>(as_integer(key, *find(key, false), limits_of<T>()));
  }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  std::optional<T> optional_integer(std::string_view key) const {
    const nlohmann::json* v = find(key, true);
    if (!v || v->is_null()) return std::nullopt;
    return static_cast<T>(as_integer(key, *v, limits_of<T>()));
  }
  std::uint16_t u16(std::string_view key) const { return integer<std::uint16_t>(key); }

  // Any JSON number, as a 32-bit float (see to_f32).
  float f32(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // A list of integers 0 to 255, or a binary value (bytes from the page).
  std::vector<std::uint8_t> bytes(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  struct Limits {
    std::int64_t min;
    std::uint64_t max;
    bool is_signed;
    int bits;
  };
  template <class T>
  static constexpr Limits limits_of() {
    return {static_cast<std::int64_t>(std::numeric_limits<T>::min()),
            static_cast<std::uint64_t>(std::numeric_limits<T>::max()), std::numeric_limits<T>::is_signed,
            static_cast<int>(sizeof(T) * 8)};
  }

  // The value under `key`; throws the missing-key (or raw-payload) error.
  // nullptr for a missing key when `optional`.
  const nlohmann::json* find(std::string_view key, bool optional) const;
  // The integer's 64 bits (two's complement when negative), checked
  // against `limits`.
  std::uint64_t as_integer(std::string_view key, const nlohmann::json& v, Limits limits) const;
  [[noreturn]] void missing(std::string_view key) const;
  // `wanted` as the readers name it: "a string", "u16", "a sequence".
  [[noreturn]] void wrong_type(std::string_view key, const nlohmann::json& found, std::string_view wanted) const;
  [[noreturn]] void wrong_value(std::string_view key, const nlohmann::json& found, std::string_view wanted) const;
  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json& args_;
  ArgTexts texts_;
  bool raw_;
};

}  // namespace qvl::toolkit
