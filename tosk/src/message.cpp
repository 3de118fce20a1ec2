#include "tosk/message.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "runtime/utf8.hpp"
#include "toolkit/big_endian.hpp"

namespace qvl::tosk {
namespace {

constexpr std::size_t MAX_STRING = 0xFFFF;
constexpr std::size_t MAX_LIST = 0xFFFF;

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { toolkit::put_u16(out_, v); }
  void u32(std::uint32_t v) { toolkit::put_u32(out_, v); }
  void u64(std::uint64_t v) { toolkit::put_u64(out_, v); }
  void bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void string(const std::string& s) {
    const std::size_t n = runtime::utf8_cut(s, MAX_STRING);  // never inside a character
    u16(static_cast<std::uint16_t>(n));
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    out_.insert(out_.end(), p, p + n);
  }

 private:
  Bytes& out_;
};

class Reader {
 public:
  explicit Reader(ByteView d) : d_(d), pos_(TOSK_HEADER_SIZE) {}
  std::size_t left() const { return d_.size() - pos_; }
  // Callers check `left()` against the fixed fields first.
  std::uint8_t u8() { return d_[pos_++]; }
  std::uint16_t u16() { return field<std::uint16_t>(); }
  std::uint32_t u32() { return field<std::uint32_t>(); }
  std::uint64_t u64() { return field<std::uint64_t>(); }
  ByteView rest() {
    auto r = d_.subspan(pos_);
    pos_ = d_.size();
    return r;
  }
  // A length-prefixed UTF-8 string; the prefix itself is already known present.
  std::optional<std::string> string() {
    std::size_t len = u16();
    if (left() < len) return std::nullopt;
    auto body = d_.subspan(pos_, len);
    if (!runtime::is_valid_utf8(body)) return std::nullopt;
    pos_ += len;
    return std::string(body.begin(), body.end());
  }
  ByteView take(std::size_t n) {
    auto r = d_.subspan(pos_, n);
    pos_ += n;
    return r;
  }

 private:
  template <class T>
  T field() {
    const T v = toolkit::read_be<T>(d_.subspan(pos_));
    pos_ += sizeof(T);
    return v;
  }

  ByteView d_;
  std::size_t pos_;
};

template <class T>
constexpr WireType type_of() {
  if constexpr (std::is_same_v<T, Hello>) return WireType::Hello;
  else if constexpr (std::is_same_v<T, Heartbeat>) return WireType::Heartbeat;
  else if constexpr (std::is_same_v<T, Pair>) return WireType::Pair;
  else if constexpr (std::is_same_v<T, Swipe>) return WireType::Swipe;
  else if constexpr (std::is_same_v<T, KeyPress>) return WireType::KeyPress;
  else if constexpr (std::is_same_v<T, Text>) return WireType::Text;
  else if constexpr (std::is_same_v<T, Disconnect>) return WireType::Disconnect;
  else if constexpr (std::is_same_v<T, TouchDown>) return WireType::TouchDown;
  else if constexpr (std::is_same_v<T, TouchMove>) return WireType::TouchMove;
  else if constexpr (std::is_same_v<T, TouchUp>) return WireType::TouchUp;
  else if constexpr (std::is_same_v<T, HidKeyboard>) return WireType::HidKeyboard;
  else if constexpr (std::is_same_v<T, KeyframeRequest>) return WireType::KeyframeRequest;
  else if constexpr (std::is_same_v<T, Nack>) return WireType::Nack;
  else if constexpr (std::is_same_v<T, Config>) return WireType::Config;
  else if constexpr (std::is_same_v<T, VideoFragment>) return WireType::VideoFragment;
  else if constexpr (std::is_same_v<T, Empty18>) return WireType::Empty18;
  else if constexpr (std::is_same_v<T, FileOpen>) return WireType::FileOpen;
  else if constexpr (std::is_same_v<T, FileData>) return WireType::FileData;
  else if constexpr (std::is_same_v<T, FileAck>) return WireType::FileAck;
  else if constexpr (std::is_same_v<T, FileResult>) return WireType::FileResult;
  else if constexpr (std::is_same_v<T, SerialOpen>) return WireType::SerialOpen;
  else if constexpr (std::is_same_v<T, SerialData>) return WireType::SerialData;
  else if constexpr (std::is_same_v<T, SerialClose>) return WireType::SerialClose;
  else {
    static_assert(std::is_same_v<T, SerialOpenResult>);
    return WireType::SerialOpenResult;
  }
}

void write_body(Writer& w, const Hello& m) { w.string(m.text); }
void write_body(Writer&, const Heartbeat&) {}
void write_body(Writer& w, const Pair& m) {
  w.u32(m.first);
  w.u32(m.second);
}
void write_body(Writer& w, const Swipe& m) {
  w.u32(m.x1);
  w.u32(m.y1);
  w.u32(m.x2);
  w.u32(m.y2);
  w.u32(m.duration_ms);
}
void write_body(Writer& w, const KeyPress& m) { w.u32(m.keycode); }
void write_body(Writer& w, const Text& m) { w.string(m.text); }
void write_body(Writer&, const Disconnect&) {}
template <class Touch>
void write_touch(Writer& w, const Touch& m) {
  w.u32(m.seq);
  w.u32(m.x);
  w.u32(m.y);
}
void write_body(Writer& w, const TouchDown& m) { write_touch(w, m); }
void write_body(Writer& w, const TouchMove& m) { write_touch(w, m); }
void write_body(Writer& w, const TouchUp& m) { write_touch(w, m); }
void write_body(Writer& w, const HidKeyboard& m) {
  std::size_t n = std::min(m.keys.size(), HID_MAX_KEYS);
  w.u8(m.modifier);
  w.u8(static_cast<std::uint8_t>(n));
  w.bytes(ByteView(m.keys.data(), n));
}
void write_body(Writer&, const KeyframeRequest&) {}
void write_body(Writer& w, const Nack& m) {
  std::size_t n = std::min(m.indexes.size(), MAX_LIST);
  w.u32(m.id);
  w.u16(static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) w.u16(m.indexes[i]);
}
void write_body(Writer& w, const Config& m) {
  w.u32(m.width);
  w.u32(m.height);
}
void write_body(Writer& w, const VideoFragment& m) {
  w.u32(m.id);
  w.u16(m.index);
  w.u16(m.count);
  w.bytes(m.data);
}
void write_body(Writer&, const Empty18&) {}
void write_body(Writer& w, const FileOpen& m) {
  w.u32(m.id);
  w.u64(m.size);
  w.string(m.path);
}
void write_body(Writer& w, const FileData& m) {
  w.u32(m.id);
  w.u64(m.offset);
  w.bytes(m.data);
}
void write_body(Writer& w, const FileAck& m) {
  w.u32(m.id);
  w.u64(m.acked);
}
void write_body(Writer& w, const FileResult& m) {
  w.u32(m.id);
  w.u8(m.status);
  w.string(m.message);
}
void write_body(Writer& w, const SerialOpen& m) {
  w.u32(m.baud);
  w.string(m.port);
}
void write_body(Writer& w, const SerialData& m) { w.bytes(m.data); }
void write_body(Writer&, const SerialClose&) {}
void write_body(Writer& w, const SerialOpenResult& m) {
  w.u8(m.status);
  w.string(m.message);
}

// Length of the fixed fields of each body (strings and lists counted empty).
std::optional<std::size_t> fixed_body_size(std::uint8_t type) {
  switch (static_cast<WireType>(type)) {
    case WireType::Hello:
    case WireType::Text: return 2;
    case WireType::Heartbeat:
    case WireType::Disconnect:
    case WireType::KeyframeRequest:
    case WireType::Empty18:
    case WireType::SerialData:
    case WireType::SerialClose: return 0;
    case WireType::Pair:
    case WireType::Config: return 8;
    case WireType::Swipe: return 20;
    case WireType::KeyPress: return 4;
    case WireType::TouchDown:
    case WireType::TouchMove:
    case WireType::TouchUp: return 12;
    case WireType::HidKeyboard: return 2;
    case WireType::Nack: return 6;
    case WireType::VideoFragment: return 8;
    case WireType::FileOpen: return 14;
    case WireType::FileData: return 12;
    case WireType::FileAck: return 12;
    case WireType::FileResult: return 7;
    case WireType::SerialOpen: return 6;
    case WireType::SerialOpenResult: return 3;
  }
  return std::nullopt;
}

Bytes to_bytes(ByteView v) { return Bytes(v.begin(), v.end()); }

template <class Touch>
Touch read_touch(Reader& r) {
  Touch t;
  t.seq = r.u32();
  t.x = r.u32();
  t.y = r.u32();
  return t;
}

}  // namespace

WireType wire_type(const ToskMessage& message) {
  return std::visit([](const auto& m) { return type_of<std::decay_t<decltype(m)>>(); }, message);
}

void encode_tosk_message_into(const ToskMessage& message, Bytes& out) {
  Writer w(out);
  w.bytes(ByteView(TOSK_MAGIC, 4));
  std::visit(
      [&](const auto& m) {
        w.u8(static_cast<std::uint8_t>(type_of<std::decay_t<decltype(m)>>()));
        write_body(w, m);
      },
      message);
}

Bytes encode_tosk_message(const ToskMessage& message) {
  Bytes out;
  out.reserve(32);
  encode_tosk_message_into(message, out);
  return out;
}

std::optional<ToskMessage> decode_tosk_message(ByteView d) {
  if (d.size() < TOSK_HEADER_SIZE) return std::nullopt;
  if (std::memcmp(d.data(), TOSK_MAGIC, 4) != 0) return std::nullopt;
  const std::uint8_t type = d[4];
  auto fixed = fixed_body_size(type);
  if (!fixed) return std::nullopt;
  if (d.size() - TOSK_HEADER_SIZE < *fixed) return std::nullopt;
  Reader r(d);

  switch (static_cast<WireType>(type)) {
    case WireType::Hello: {
      auto s = r.string();
      if (!s) return std::nullopt;
      return Hello{std::move(*s)};
    }
    case WireType::Heartbeat: return Heartbeat{};
    case WireType::Pair: {
      Pair p;
      p.first = r.u32();
      p.second = r.u32();
      return p;
    }
    case WireType::Swipe: {
      Swipe s;
      s.x1 = r.u32();
      s.y1 = r.u32();
      s.x2 = r.u32();
      s.y2 = r.u32();
      s.duration_ms = r.u32();
      return s;
    }
    case WireType::KeyPress: return KeyPress{r.u32()};
    case WireType::Text: {
      auto s = r.string();
      if (!s) return std::nullopt;
      return Text{std::move(*s)};
    }
    case WireType::Disconnect: return Disconnect{};
    case WireType::TouchDown: return read_touch<TouchDown>(r);
    case WireType::TouchMove: return read_touch<TouchMove>(r);
    case WireType::TouchUp: return read_touch<TouchUp>(r);
    case WireType::HidKeyboard: {
      HidKeyboard h;
      h.modifier = r.u8();
      std::size_t n = r.u8();
      if (n > HID_MAX_KEYS || r.left() < n) return std::nullopt;
      h.keys = to_bytes(r.take(n));
      return h;
    }
    case WireType::KeyframeRequest: return KeyframeRequest{};
    case WireType::Nack: {
      Nack n;
      n.id = r.u32();
      std::size_t count = r.u16();
      if (r.left() / 2 < count) return std::nullopt;
      n.indexes.reserve(count);
      for (std::size_t i = 0; i < count; ++i) n.indexes.push_back(r.u16());
      return n;
    }
    case WireType::Config: {
      Config c;
      c.width = r.u32();
      c.height = r.u32();
      return c;
    }
    case WireType::VideoFragment: {
      VideoFragment f;
      f.id = r.u32();
      f.index = r.u16();
      f.count = r.u16();
      f.data = to_bytes(r.rest());
      return f;
    }
    case WireType::Empty18: return Empty18{};
    case WireType::FileOpen: {
      FileOpen f;
      f.id = r.u32();
      f.size = r.u64();
      auto s = r.string();
      if (!s) return std::nullopt;
      f.path = std::move(*s);
      return f;
    }
    case WireType::FileData: {
      FileData f;
      f.id = r.u32();
      f.offset = r.u64();
      f.data = to_bytes(r.rest());
      return f;
    }
    case WireType::FileAck: {
      FileAck f;
      f.id = r.u32();
      f.acked = r.u64();
      return f;
    }
    case WireType::FileResult: {
      FileResult f;
      f.id = r.u32();
      f.status = r.u8();
      auto s = r.string();
      if (!s) return std::nullopt;
      f.message = std::move(*s);
      return f;
    }
    case WireType::SerialOpen: {
      SerialOpen s;
      s.baud = r.u32();
      auto p = r.string();
      if (!p) return std::nullopt;
      s.port = std::move(*p);
      return s;
    }
    case WireType::SerialData: return SerialData{to_bytes(r.rest())};
    case WireType::SerialClose: return SerialClose{};
    case WireType::SerialOpenResult: {
      SerialOpenResult s;
      s.status = r.u8();
      auto m = r.string();
      if (!m) return std::nullopt;
      s.message = std::move(*m);
      return s;
    }
  }
  return std::nullopt;
}

std::optional<VideoFragmentView> peek_video_fragment(ByteView d) {
  constexpr std::size_t fixed = TOSK_HEADER_SIZE + 8;
  if (d.size() < fixed) return std::nullopt;
  if (std::memcmp(d.data(), TOSK_MAGIC, 4) != 0) return std::nullopt;
  if (d[4] != static_cast<std::uint8_t>(WireType::VideoFragment)) return std::nullopt;
  Reader r(d);
  VideoFragmentView v;
  v.id = r.u32();
  v.index = r.u16();
  v.count = r.u16();
  v.data = r.rest();
  return v;
}

}  // namespace qvl::tosk
