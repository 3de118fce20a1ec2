#include "toolkit/json_write.hpp"
#include "toolkit/payload.hpp"
#include "runtime/utf8.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

namespace qvl::toolkit {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Digits, decimal exponent and sign of the shortest round-trip form.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros, at least one digit
  int exponent = 0;    // value = d.ddd x 10^exponent
};

template <class F>
Decimal decompose(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  Decimal d;
  if (!t.empty() && t.front() == '-') {
    d.negative = true;
    t.remove_prefix(1);
  }
  auto e = t.find('e');
  for (char ch : t.substr(0, e))
    if (ch != '.') d.digits.push_back(ch);
  d.exponent = std::atoi(std::string(t.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

template <class F>
void append_number(std::string& out, F v) {
  Decimal d = decompose(v);
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= -5 && d.exponent < 16) {
    if (d.exponent >= 0) {
      const int whole = d.exponent + 1;
      if (n <= whole) {
        out.append(d.digits);
        out.append(static_cast<std::size_t>(whole - n), '0');
        out.append(".0");
      } else {
        out.append(d.digits, 0, static_cast<std::size_t>(whole));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(whole));
      }
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
      out.append(d.digits);
    }
    return;
  }
  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  write_int(out, d.exponent);
}

template <class F>
std::string text_of(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s;
  append_number(s, v);
  return s;
}

struct ByteTexts {
  std::array<char, 256 * 4> text{};
  std::array<unsigned char, 256> len{};
  ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      char* p = &text[static_cast<std::size_t>(i) * 4];
      auto r = std::to_chars(p, p + 4, i);
      len[static_cast<std::size_t>(i)] = static_cast<unsigned char>(r.ptr - p);
    }
  }
};
const ByteTexts kByteTexts;

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

void write_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of plain bytes
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const auto ch = runtime::decode_utf8(s.substr(i));
      if (ch.valid) {
        i += ch.length;
        continue;
      }
      flush();
      out.append("\xEF\xBF\xBD");
      i += ch.length;
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    run = i;
  }
  flush();
  out.push_back('"');
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) return write_null(out);
  append_number(out, v);
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) return write_null(out);
  append_number(out, v);
}

std::string number_text(double v) { return text_of(v); }
std::string number_text(float v) { return text_of(v); }

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  if (Payload* aside = BytesAside::target(out)) {
    const std::size_t index = aside->blobs.size();
    aside->blobs.push_back(Payload::Blob{out.size(), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    out.append("{\"__bytes\":");
    write_int(out, index);
    out.push_back('}');
    return;
  }
  // Written through a raw pointer into space sized for the longest form
  // ("255," per byte): this is the hot path of VNC pixels and file contents.
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 4 + 2);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    const char* t = &kByteTexts.text[static_cast<std::size_t>(b) * 4];
    p[0] = t[0];
    p[1] = t[1];
    p[2] = t[2];
    p += kByteTexts.len[b];
    *p++ = ',';
  }
  if (!bytes.empty()) --p;
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace qvl::toolkit
