// The binary bodies between the bridge and the page: a batch's fetched
// payloads with their byte arrays, and an invoke whose arguments carry
// byte arrays (see shell/bridge.hpp for the layout).
#include "shell/bridge.hpp"

#include "page_message.hpp"
#include "platform/memory.hpp"
#include "runtime/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace qvl::shell {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

constexpr std::string_view body_mark = "QVL1";

// [offset, length] within a body of `size` bytes, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> span_of(const nlohmann::json& v, std::size_t size) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned())
    return std::nullopt;
  const auto off = v[0].get<std::uint64_t>();
  const auto len = v[1].get<std::uint64_t>();
  if (off > size || len > size - off) return std::nullopt;
  return std::pair<std::size_t, std::size_t>{off, len};
}

}  // namespace

BodyPieces payload_pieces(const std::vector<toolkit::Payload>& parts) {
  static constexpr char zeros[8] = {};
  BodyPieces b;
  auto add = [&b](std::string_view piece) {
    if (piece.empty()) return;
    b.pieces.push_back(piece);
    b.size += piece.size();
  };
  b.tail = R"({"parts":[)";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (i) b.tail.push_back(',');
    b.tail.append(R"({"text":[)").append(std::to_string(b.size)).append(",").append(std::to_string(p.text.size()));
    b.tail.append(R"(],"blobs":[)");
    add(p.text);
    for (std::size_t k = 0; k < p.blobs.size(); ++k) {
      add(std::string_view(zeros, (8 - b.size % 8) % 8));
      if (k) b.tail.push_back(',');
      b.tail.append("[").append(std::to_string(b.size)).append(",").append(std::to_string(p.blobs[k].bytes.size()));
      b.tail.append("]");
      add(std::string_view(reinterpret_cast<const char*>(p.blobs[k].bytes.data()), p.blobs[k].bytes.size()));
    }
    b.tail.append("]}");
  }
  b.tail.append("]}");
  const auto index_size = static_cast<std::uint32_t>(b.tail.size());
  put_u32(b.tail, index_size);
  b.tail.append(body_mark);
  b.size += b.tail.size();
  return b;
}

std::string payload_body(const std::vector<toolkit::Payload>& parts) { return payload_body(payload_pieces(parts)); }

std::string payload_body(const BodyPieces& pieces) {
  std::string body;
  body.reserve(pieces.size);
  for (auto piece : pieces.pieces) body.append(piece);
  body.append(pieces.tail);
  return body;
}

std::optional<std::vector<toolkit::Payload>> read_payload_body(std::string_view body) try {
  if (body.size() < 8 || body.substr(body.size() - 4) != body_mark) return std::nullopt;
  const std::size_t n = get_u32(body, body.size() - 8);
  if (n > body.size() - 8) return std::nullopt;
  auto index = nlohmann::json::parse(body.substr(body.size() - 8 - n, n), nullptr, false);
  if (!index.is_object() || !index.contains("parts") || !index["parts"].is_array()) return std::nullopt;
  // Every text and array is copied out: spans that name the same bytes
  // again would copy the body many times over, so together they fit it.
  std::size_t copied = 0;
  auto fits = [&copied, &body](std::size_t len) {
    if (len > body.size() - copied) return false;
    copied += len;
    return true;
  };
  std::vector<toolkit::Payload> out;
  for (const auto& part : index["parts"]) {
    if (!part.is_object() || !part.contains("text") || !part.contains("blobs") || !part["blobs"].is_array())
      return std::nullopt;
    auto text = span_of(part["text"], body.size());
    if (!text || !fits(text->second)) return std::nullopt;
    toolkit::Payload p(std::string(body.substr(text->first, text->second)));
    // The placeholders are found again in the text, in order.
    std::size_t from = 0;
    for (std::size_t k = 0; k < part["blobs"].size(); ++k) {
      auto blob = span_of(part["blobs"][k], body.size());
      if (!blob || !fits(blob->second)) return std::nullopt;
      const std::string mark = "{\"__bytes\":" + std::to_string(k) + "}";
      const auto at = p.text.find(mark, from);
      if (at == std::string::npos) return std::nullopt;
      from = at + mark.size();
      const auto* b = reinterpret_cast<const std::uint8_t*>(body.data() + blob->first);
      p.blobs.push_back(toolkit::Payload::Blob{at, std::vector<std::uint8_t>(b, b + blob->second)});
    }
    out.push_back(std::move(p));
  }
  return out;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

std::string invoke_body(const nlohmann::json& message) {
  nlohmann::json header = message;
  std::string data;
  auto blobs = nlohmann::json::array();
  if (auto args = header.find("args"); args != header.end() && args->is_object()) {
    for (auto& [key, value] : args->items()) {
      (void)key;
      if (!value.is_binary()) continue;
      const auto& b = value.get_binary();
      blobs.push_back({data.size(), b.size()});
      data.append(reinterpret_cast<const char*>(b.data()), b.size());
      value = nlohmann::json{{"__bytes", blobs.size() - 1}};
    }
  }
  header["blobs"] = std::move(blobs);
  const auto text = header.dump();
  std::string body;
  body.reserve(4 + text.size() + data.size());
  put_u32(body, static_cast<std::uint32_t>(text.size()));
  body.append(text).append(data);
  return body;
}

namespace {

// A header read only to name the invoke that is refused: no larger than this.
constexpr std::size_t refused_header_max = 64 * 1024;

std::string out_of_memory(std::size_t size) {
  return runtime::fmt_text("not enough memory to read the invoke body ({} bytes)", size);
}

InvokeBody read_invoke_body_unguarded(std::size_t size, const BodyRead& read) {
  if (size < 4) return {{}, "the invoke body is too short"};
  std::string head(4, '\0');
  if (!read(0, head)) return {{}, "the invoke body cannot be read"};
  const std::size_t n = get_u32(head, 0);
  if (n > size - 4) return {{}, "the invoke body's header is cut short"};
  const bool too_large = size > invoke_body_max;
  if (too_large && n > refused_header_max) return {{}, invoke_body_too_large(size)};
  head.resize(n);
  if (!read(4, head)) return {{}, "the invoke body cannot be read"};
  auto msg = detail::parse_page_message(head);
  if (!msg.is_object()) return {{}, "the invoke body's header is not a JSON object"};
  // From here a refusal keeps the header, so the invoke it names can be answered.
  auto refuse = [&msg](std::string why) {
    msg.erase("blobs");
    if (auto a = msg.find("args"); a != msg.end()) *a = nlohmann::json::object();
    return InvokeBody{std::move(msg), std::move(why)};
  };
  if (too_large) return refuse(invoke_body_too_large(size));
  std::vector<std::pair<std::size_t, std::size_t>> blobs;
  const std::size_t data_at = 4 + n, data_size = size - data_at;
  if (auto it = msg.find("blobs"); it != msg.end()) {
    if (!it->is_array()) return refuse("the invoke body's blobs are not a list");
    for (const auto& b : *it) {
      auto s = span_of(b, data_size);
      if (!s) return refuse("a byte array lies outside the invoke body");
      blobs.push_back(*s);
    }
    msg.erase(it);
  }
  auto args = msg.find("args");
  if (args == msg.end() || !args->is_object()) return {std::move(msg), {}};
  // Each array is read once, into its own buffer, and no byte of the body
  // goes into two of them: what is read together fits the body.
  std::vector<bool> named(blobs.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (auto& [key, value] : args->items()) {
    (void)key;
    if (!value.is_object() || value.size() != 1 || !value.contains("__bytes")) continue;
    const auto& k = value["__bytes"];
    if (!k.is_number_unsigned() || k.get<std::uint64_t>() >= blobs.size())
      return refuse("a byte array of the invoke is missing from its body");
    const auto index = k.get<std::size_t>();
    if (named[index]) return refuse("a byte array of the invoke is named twice");
    named[index] = true;
    if (blobs[index].second > 0) spans.push_back(blobs[index]);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].first + spans[i - 1].second) return refuse("the byte arrays of the invoke overlap");
  try {
    for (auto& [key, value] : args->items()) {
      (void)key;
      if (!value.is_object() || value.size() != 1 || !value.contains("__bytes")) continue;
      const auto [off, len] = blobs[value["__bytes"].get<std::size_t>()];
      std::vector<std::uint8_t> bytes;
      bytes.reserve(len);
      platform::prepare_large_buffer(bytes.data(), len);
      bytes.resize(len);
      if (len > 0 && !read(data_at + off, std::span(reinterpret_cast<char*>(bytes.data()), len)))
        return refuse("the invoke body cannot be read");
      value = nlohmann::json::binary(std::move(bytes));  // moved in: binary_t would be copied
    }
  } catch (const std::bad_alloc&) {
    return refuse(out_of_memory(size));  // the arrays read so far go with it
  }
  return {std::move(msg), {}};
}

}  // namespace

std::string invoke_body_too_large(std::size_t size) {
  return runtime::fmt_text("the invoke body is too large: {} bytes, at most {} MiB", size, invoke_body_max >> 20);
}

InvokeBody read_invoke_body(std::size_t size, const BodyRead& read) {
  try {
    return read_invoke_body_unguarded(size, read);
  } catch (const std::bad_alloc&) {
    return {{}, out_of_memory(size)};
  } catch (const std::length_error&) {
    return {{}, out_of_memory(size)};
  }
}

std::optional<std::int64_t> InvokeBody::id() const {
  if (!message.is_object()) return std::nullopt;
  auto i = message.find("id");
  if (i == message.end() || !i->is_number_integer()) return std::nullopt;
  return i->get<std::int64_t>();
}

InvokeBody read_invoke_body(std::string_view body) {
  return read_invoke_body(body.size(), [body](std::size_t offset, std::span<char> out) {
    if (offset > body.size() || out.size() > body.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), body.data() + offset, out.size());
    return true;
  });
}

}  // namespace qvl::shell
