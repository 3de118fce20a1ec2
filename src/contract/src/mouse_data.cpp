/*
 * Parses JSON text into a MouseData, from either an object with three named fields or an array of
 * three numbers in fixed order. A Reader walks the text once through one shared offset: each
 * helper starts at that offset and leaves it just past what it took. Object members with other
 * names are checked for syntax and dropped. A failure at any depth throws ParseError, which
 * read_mouse_data turns into nullopt and an error text, so callers see no ParseError.
 */
#include "app/contract/mouse_data.hpp"

#include <cstdint>

#include "runtime/utf8.hpp"

namespace qvl::app {
namespace {

// Nesting allowed inside a skipped member; deeper payloads are refused
// rather than walked.
constexpr int kMaxSkipDepth = 64;

struct ParseError {
  std::string text;
};

// Keeps a view of the text, not a copy, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  MouseData read() {
    ws();
    MouseData m;
    if (peek() == '{') {
      read_object(m);
    } else if (peek() == '[') {
      read_array(m);
    } else {
      fail("expected an object or an array");
    }
    ws();
    // Without this check a valid value followed by more text, such as "[10,20,1] x", would be
    // accepted.
    if (i_ != s_.size()) fail("trailing characters");
    return m;
  }

 private:
  // The reported offset is wherever i_ stands at the call, so a caller that wants to point at an
  // earlier place must move i_ back first, as integer() does.
  [[noreturn]] void fail(std::string what) {
    throw ParseError{what + " at offset " + std::to_string(i_)};
  }
  // Gives NUL at the end of the text, so callers can test a character without a bounds check. A
  // NUL byte inside the text looks the same; at_end() tells the two apart.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool at_end() const { return i_ >= s_.size(); }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  void expect(char c) {
    if (peek() != c || at_end()) fail(std::string("expected '") + c + "'");
    ++i_;
  }

  void read_object(MouseData& m) {
    expect('{');
    // Indexed by slot: offset_x, offset_y, buttons. The names array below must keep the same
    // order, or the missing-field error names the wrong field.
    bool seen[3] = {false, false, false};
    ws();
    if (peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        ws();
        std::string key = string();
        ws();
        expect(':');
        ws();
        int slot = key == "offset_x" ? 0 : key == "offset_y" ? 1 : key == "buttons" ? 2 : -1;
        if (slot < 0) {
          skip_value();
        } else {
          // Only the three known fields are checked for repeats; an unknown key may occur more
          // than once.
          if (seen[slot]) fail("duplicate field `" + key + "`");
          seen[slot] = true;
          std::uint16_t v = integer();
          (slot == 0 ? m.offset_x : slot == 1 ? m.offset_y : m.buttons) = v;
        }
        ws();
        if (peek() == ',') {
          ++i_;
          // The next round must start with a key, so a comma right before the closing brace fails
          // in string().
          continue;
        }
        expect('}');
        break;
      }
    }
    static constexpr const char* names[3] = {"offset_x", "offset_y", "buttons"};
    // An empty object also ends up here and fails on offset_x, the first name in the list.
    for (int k = 0; k < 3; ++k)
      if (!seen[k]) fail(std::string("missing field `") + names[k] + "`");
  }

  void read_array(MouseData& m) {
    expect('[');
    std::uint16_t* slots[3] = {&m.offset_x, &m.offset_y, &m.buttons};
    for (int k = 0; k < 3; ++k) {
      ws();
      if (k > 0) {
        if (peek() != ',') fail("expected an array of 3 elements");
        ++i_;
        ws();
      }
      *slots[k] = integer();
    }
    ws();
    // A fourth element leaves a comma here, so an array that is too long gets the same message as
    // one that is too short.
    if (peek() != ']') fail("expected an array of 3 elements");
    ++i_;
  }

  // An unsigned integer 0..65535 without sign, fraction or exponent.
  std::uint16_t integer() {
    std::size_t start = i_;
    if (peek() == '-') fail("negative number");
    if (!(peek() >= '0' && peek() <= '9')) fail("expected an integer");
    std::uint32_t v = 0;
    // A leading 0 is a whole number by itself; a digit after it, as in 010, is caught below.
    if (peek() == '0') {
      ++i_;
    } else {
      while (peek() >= '0' && peek() <= '9' && !at_end()) {
        v = v * 10 + static_cast<std::uint32_t>(peek() - '0');
        // Checking after each digit keeps v at 65535 or less before the next multiplication, so at
        // most 655359 is ever computed and 32 bits cannot overflow. For 65536, v goes from 6553 to
        // 65536 and is refused.
        if (v > 65535) fail("number out of range");
        ++i_;
      }
    }
    // Whole values in these notations, such as 12.0 or 1e1, are refused as well.
    if (peek() == '.' || peek() == 'e' || peek() == 'E') fail("expected an integer");
    if (peek() >= '0' && peek() <= '9' && !at_end()) {
      i_ = start;
      fail("leading zero");
    }
    return static_cast<std::uint16_t>(v);
  }

  // A JSON string; escapes are decoded (keys are compared decoded).
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_end()) fail("unterminated string");
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be taken
      // for control characters below.
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail("control character in string");
      if (c == '\\') {
        ++i_;
        char e = peek();
        if (at_end()) fail("unterminated string");
        ++i_;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': unicode_escape(out); break;
          default: fail("invalid escape");
        }
        continue;
      }
      if (c >= 0x80) {
        // Multi-byte characters are checked and then copied as they stand, moving on by the
        // decoded length so that the next round starts on a character boundary.
        const auto ch = runtime::decode_utf8(s_.substr(i_));
        if (!ch.valid) fail("invalid UTF-8");
        out.append(s_.substr(i_, ch.length));
        i_ += ch.length;
        continue;
      }
      out.push_back(static_cast<char>(c));
      ++i_;
    }
  }

  // Takes exactly four hex digits in either case: 005f gives 0x5F, the underscore.
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = peek();
      if (at_end()) fail("invalid escape");
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else fail("invalid escape");
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  void unicode_escape(std::string& out) {
    unsigned cp = hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (peek() != '\\') fail("lone surrogate");
      ++i_;
      if (peek() != 'u') fail("lone surrogate");
      ++i_;
      unsigned lo = hex4();
      if (lo < 0xDC00 || lo > 0xDFFF) fail("lone surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      fail("lone surrogate");
    }
    runtime::append_utf8(out, cp);
  }

  // Checks the number's form without computing a value, so its size is not limited. For 010 it
  // stops after the 0, and the caller then fails on the 1 where it wants a comma or a closing
  // bracket.
  void number() {
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    } else {
      fail("invalid number");
    }
    if (peek() == '.') {
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
  }

  void literal(std::string_view word) {
    // Near the end substr returns a shorter piece, which compares unequal, so a cut-off word is
    // refused without reading past the text.
    if (s_.substr(i_, word.size()) != word) fail("invalid value");
    i_ += word.size();
  }

  // Any JSON value, checked but not kept.
  void skip_value(int depth = 0) {
    // Each nested array or object is one more recursive call, so this limit also bounds the stack
    // used. The member's own value has depth 0, and a value at depth 65 is refused.
    if (depth > kMaxSkipDepth) fail("nested too deeply");
    ws();
    switch (peek()) {
      case '"': string(); return;
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      case '[': {
        ++i_;
        ws();
        if (peek() == ']') {
          ++i_;
          return;
        }
        for (;;) {
          skip_value(depth + 1);
          ws();
          if (peek() == ',') {
            ++i_;
            continue;
          }
          expect(']');
          return;
        }
      }
      case '{': {
        ++i_;
        ws();
        if (peek() == '}') {
          ++i_;
          return;
        }
        for (;;) {
          ws();
          string();
          ws();
          expect(':');
          skip_value(depth + 1);
          ws();
          if (peek() == ',') {
            ++i_;
            continue;
          }
          expect('}');
          return;
        }
      }
      default:
        // peek() gives NUL at the end, which would otherwise be reported as an invalid number.
        if (at_end()) fail("unexpected end");
        number();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<MouseData> read_mouse_data(std::string_view json, std::string* error) {
  try {
    return Reader(json).read();
  } catch (const ParseError& e) {
    // The error pointer may be null; on success its string is left untouched.
    if (error) *error = e.text;
    return std::nullopt;
  }
}

}  // namespace qvl::app
