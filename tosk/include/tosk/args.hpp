// Reading a command's JSON arguments by key, with the argument errors the
// page receives. A failure throws ArgError; the command body then never runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qvl::tosk {

class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const { return as_text(key, require(key)); }
  std::optional<std::string> optional_text(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return as_text(key, *v);
  }

  template <class T>
  T integer(std::string_view key) const {
    return as_integer<T>(key, require(key));
  }
  template <class T>
  std::optional<T> optional_integer(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return as_integer<T>(key, *v);
  }

  // Any JSON number, as a 32-bit float; beyond the float range it becomes
  // an infinity of its sign (a plain cast would be undefined there).
  float f32(std::string_view key) const {
    const auto& v = require(key);
    if (!v.is_number()) fail(key, "invalid type: " + describe(v) + ", expected f32");
    return to_f32(v.get<double>());
  }
  static float to_f32(double d) {
    constexpr double max = std::numeric_limits<float>::max();
    if (d > max) return std::numeric_limits<float>::infinity();
    if (d < -max) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }

  // A JSON array of integers 0 to 255 (a long one arrives packed, as a
  // binary value).
  std::vector<std::uint8_t> bytes(std::string_view key) const {
    const auto& v = require(key);
    if (v.is_binary()) return v.get_binary();
    if (!v.is_array()) fail(key, "invalid type: " + describe(v) + ", expected a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(as_integer<std::uint8_t>(key, item));
    return out;
  }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  const nlohmann::json& require(std::string_view key) const {
    const auto* v = find(key);
    if (!v) throw ArgError("command " + std::string(command_) + " missing required key " + std::string(key));
    return *v;
  }
  std::string as_text(std::string_view key, const nlohmann::json& v) const {
    if (!v.is_string()) fail(key, "invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
  }
  template <class T>
  T as_integer(std::string_view key, const nlohmann::json& v) const {
    const std::string wanted = std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
    if (!v.is_number_integer()) fail(key, "invalid type: " + describe(v) + ", expected " + wanted);
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        fail(key, "invalid value: " + describe(v) + ", expected " + wanted);
      }
      return static_cast<T>(u);
    }
    const auto s = v.get<std::int64_t>();
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      fail(key, "invalid value: " + describe(v) + ", expected " + wanted);
    }
    return static_cast<T>(s);
  }
  static std::string describe(const nlohmann::json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    if (v.is_number_integer()) return "integer `" + v.dump() + "`";
    if (v.is_number_float()) return "floating point `" + v.dump() + "`";
    if (v.is_string()) return "string " + v.dump();
    if (v.is_array() || v.is_binary()) return "sequence";
    return "map";
  }
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
  }

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace qvl::tosk
