#pragma once
// Readers of a command's JSON arguments. Each reads one key of the request's
// object (the key as the page sends it, camelCase) and either returns the
// value or throws ArgError with the text the page receives:
//   invalid args `value` for command `set_red_power`: invalid value: integer `65536`, expected u16

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::app {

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

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid type: {found}, expected {wanted}" / "invalid value: ..."
std::string invalid_type_text(const nlohmann::json& found, std::string_view wanted);
std::string invalid_value_text(const nlohmann::json& found, std::string_view wanted);
// What a value is, as the messages say it: null, boolean `true`,
// integer `65536`, floating point `1.5`, string "10", sequence, map.
std::string describe_json_value(const nlohmann::json& v);

// The arguments of one request. `raw` is set when the page sent a byte
// payload instead of a JSON object; no application command takes one.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args, bool raw_payload = false)
      : command_(command), args_(args), raw_(raw_payload) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // Missing or null: nullopt.
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  // The value under `key`; throws the missing-key (or raw-payload) error.
  // nullptr for a missing key when `optional`.
  const nlohmann::json* find(std::string_view key, bool optional) const;
  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json& args_;
  bool raw_;
};

}  // namespace qvl::app
