#pragma once
// JSON writing primitives: everything the back end sends to the page is
// written by these, straight into one growing std::string, without white
// space. Plug-ins reuse them for their own events.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/utf8.hpp"

namespace qvl::toolkit {

// A JSON string. Quotation mark and backslash are escaped, control
// characters below 0x20 as \n \r \t \b \f or \u00XX; every other character
// goes out as its UTF-8 bytes. Bytes that are not valid UTF-8 (text from a
// peer) become U+FFFD, one per maximal invalid subpart; never throws.
void write_string(std::string& out, std::string_view text);
// The same string literal on its own.
std::string json_string(std::string_view text);

// The shortest decimal text that reads back as the same value, ".0" on whole
// numbers, an exponent outside 1e-5 <= |v| < 1e16 ("1e20", "1.5e-7").
// Not finite: null.
void write_f32(std::string& out, float v);
void write_f64(std::string& out, double v);

// The same number text as write_f32/write_f64 for a finite value ("inf",
// "-inf" or "NaN" otherwise); used in messages.
std::string number_text(double v);
std::string number_text(float v);

// A list of bytes as [0,255,17]; the space is reserved once up front. Inside
// a BytesAside (toolkit/payload.hpp) of `out`: a placeholder, the bytes aside.
void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

inline void write_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }
inline void write_null(std::string& out) { out.append("null"); }

template <std::integral I>
  requires(!std::same_as<I, bool>)
void write_int(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// One JSON object, field by field: {"pts":7,"keyframe":false}. Keys are the
// program's own names (plain ASCII) and go out as they are.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Writes `"key":` (after a comma from the second field on) and hands back
  // the text, for the value's writer.
  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
    return out_;
  }
  JsonObject& text(std::string_view k, std::string_view v) {
    write_string(key(k), v);
    return *this;
  }
  JsonObject& boolean(std::string_view k, bool v) {
    write_bool(key(k), v);
    return *this;
  }
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  JsonObject& integer(std::string_view k, I v) {
    write_int(key(k), v);
    return *this;
  }
  // The closing brace; nothing is written after it.
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

using runtime::valid_utf8_prefix;

}  // namespace qvl::toolkit
