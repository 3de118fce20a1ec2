// What plug-in "remote" makes of the page's arguments: each input command's
// arguments read as its body reads them, then its control message encoded;
// connect_device's serial read into the launcher address; update_service's
// arguments read into the request header. The first byte picks the command
// (and whether the rest is MessagePack, so that packed byte arrays come in
// too); the rest is the arguments.
//
// Each read either gives the value or the plug-in's error text for the first
// argument, in read order, that is missing or wrong; a message holds the
// values it was given, field by field, in the size its type fixes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/control.hpp"
#include "remote/wire.hpp"
#include "toolkit/args.hpp"

namespace {

using nlohmann::json;
using qvl::remote::ControlMessage;
using qvl::toolkit::ArgError;
using qvl::toolkit::ArgReader;
using qvl::toolkit::ArgTexts;

void require(bool ok) {
  if (!ok) std::abort();
}

// What reading `key` must give: nothing when it reads, else the error text's
// form: "missing" (the whole text), or the head of an invalid-type text and
// its "expected ..." tail, or the whole invalid-value text.
struct Expect {
  std::string text;   // the whole text, or its head
  std::string tail;   // set for an invalid type: the text ends with it
};

std::string head(std::string_view cmd, std::string_view key, std::string_view kind) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(kind);
}

const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<Expect> missing(std::string_view cmd, std::string_view key) {
  return Expect{"command " + std::string(cmd) + " missing required key " + std::string(key), {}};
}

// An integer of [min, max] named `wanted` ("i32", "u8").
std::optional<Expect> integer_error(std::string_view cmd, std::string_view key, const json& v, std::int64_t min,
                                    std::uint64_t max, std::string_view wanted) {
  if (!v.is_number_integer()) return Expect{head(cmd, key, "invalid type: "), ", expected " + std::string(wanted)};
  const bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= max
                                           : v.get<std::int64_t>() >= min &&
                                                 (v.get<std::int64_t>() < 0 || static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max);
  if (fits) return std::nullopt;
  return Expect{head(cmd, key, "invalid value: integer `" + v.dump() + "`, expected " + std::string(wanted)), {}};
}

template <class T>
std::optional<Expect> expect_integer(std::string_view cmd, const json& args, std::string_view key, bool optional = false) {
  const json* v = member(args, key);
  if (!v) return optional ? std::nullopt : missing(cmd, key);
  if (optional && v->is_null()) return std::nullopt;
  const std::string wanted = std::string(std::numeric_limits<T>::is_signed ? "i" : "u") + std::to_string(sizeof(T) * 8);
  return integer_error(cmd, key, *v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), wanted);
}

std::optional<Expect> expect_f32(std::string_view cmd, const json& args, std::string_view key) {
  const json* v = member(args, key);
  if (!v) return missing(cmd, key);
  if (!v->is_number()) return Expect{head(cmd, key, "invalid type: "), ", expected f32"};
  return std::nullopt;
}

std::optional<Expect> expect_text(std::string_view cmd, const json& args, std::string_view key, bool optional = false) {
  const json* v = member(args, key);
  if (!v) return optional ? std::nullopt : missing(cmd, key);
  if (optional && v->is_null()) return std::nullopt;
  if (!v->is_string()) return Expect{head(cmd, key, "invalid type: "), ", expected a string"};
  return std::nullopt;
}

// A list of integers 0 to 255, or a packed byte array.
std::optional<Expect> expect_bytes(std::string_view cmd, const json& args, std::string_view key) {
  const json* v = member(args, key);
  if (!v) return missing(cmd, key);
  if (v->is_binary()) return std::nullopt;
  if (!v->is_array()) return Expect{head(cmd, key, "invalid type: "), ", expected a sequence"};
  for (const auto& e : *v)
    if (auto bad = integer_error(cmd, key, e, 0, 255, "u8")) return bad;
  return std::nullopt;
}

// The first error of the reads, in the body's order.
std::optional<Expect> first(std::initializer_list<std::optional<Expect>> reads) {
  for (const auto& r : reads)
    if (r) return r;
  return std::nullopt;
}

void check_error(const std::optional<Expect>& want, const std::optional<std::string>& got) {
  require(want.has_value() == got.has_value());
  if (!want) return;
  if (want->tail.empty()) {
    require(*got == want->text);
  } else {
    require(got->starts_with(want->text) && got->ends_with(want->tail) &&
            got->size() > want->text.size() + want->tail.size());
  }
}

std::uint32_t be(const ControlMessage& m, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | m[at + i];
  return v;
}

void check_frame(const ControlMessage& m, std::uint8_t type) {
  require(!m.empty() && m[0] == type && m.size() == qvl::remote::control_message_size(type));
}

// The scroll field of an amount: 1/16 of a notch to the full 16-bit range,
// cut towards zero.
std::int16_t scroll_of(float f) {
  if (std::isnan(f)) return 0;  // MessagePack can carry a NaN
  return static_cast<std::int16_t>(std::trunc(std::clamp(static_cast<double>(f) * 2048.0, -32768.0, 32767.0)));
}

float f32_of(const json& v) {
  const double d = v.get<double>();
  if (std::abs(d) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::infinity(), d);
  return static_cast<float>(d);
}

template <class Read>
std::optional<std::string> attempt(Read read) {
  try {
    read();
    return std::nullopt;
  } catch (const ArgError& e) {
    return std::string(e.what());
  }
}

void inject_touch(const json& args) {
  constexpr std::string_view cmd = "inject_touch";
  const ArgReader a(cmd, args, ArgTexts::plugin);
  ControlMessage m;
  const auto got = attempt([&] { m = qvl::remote::inject_touch_from(a); });
  check_error(first({expect_integer<std::uint8_t>(cmd, args, "action"), expect_integer<std::int32_t>(cmd, args, "x"),
                     expect_integer<std::int32_t>(cmd, args, "y"), expect_integer<std::uint16_t>(cmd, args, "screenW"),
                     expect_integer<std::uint16_t>(cmd, args, "screenH")}),
              got);
  if (got) return;
  check_frame(m, qvl::remote::INJECT_TOUCH);
  const auto action = args["action"].get<int>();
  require(m[1] == (action <= 1 ? action : 2));
  require(be(m, 2, 4) == 0xFFFFFFFFu && be(m, 6, 4) == 0xFFFFFFFEu);
  require(static_cast<std::int32_t>(be(m, 10, 4)) == args["x"].get<std::int64_t>());
  require(static_cast<std::int32_t>(be(m, 14, 4)) == args["y"].get<std::int64_t>());
  require(be(m, 18, 2) == args["screenW"].get<std::uint32_t>() && be(m, 20, 2) == args["screenH"].get<std::uint32_t>());
  require(be(m, 22, 2) == (action == 1 ? 0u : 0xFFFFu));
  require(be(m, 24, 4) == 0 && be(m, 28, 4) == 0);
}

void inject_scroll(const json& args) {
  constexpr std::string_view cmd = "inject_scroll";
  const ArgReader a(cmd, args, ArgTexts::plugin);
  ControlMessage m;
  const auto got = attempt([&] { m = qvl::remote::inject_scroll_from(a); });
  check_error(first({expect_integer<std::int32_t>(cmd, args, "x"), expect_integer<std::int32_t>(cmd, args, "y"),
                     expect_integer<std::uint16_t>(cmd, args, "screenW"),
                     expect_integer<std::uint16_t>(cmd, args, "screenH"), expect_f32(cmd, args, "hscroll"),
                     expect_f32(cmd, args, "vscroll")}),
              got);
  if (got) return;
  check_frame(m, qvl::remote::INJECT_SCROLL);
  require(static_cast<std::int32_t>(be(m, 1, 4)) == args["x"].get<std::int64_t>());
  require(static_cast<std::int32_t>(be(m, 5, 4)) == args["y"].get<std::int64_t>());
  require(be(m, 9, 2) == args["screenW"].get<std::uint32_t>() && be(m, 11, 2) == args["screenH"].get<std::uint32_t>());
  require(static_cast<std::int16_t>(be(m, 13, 2)) == scroll_of(f32_of(args["hscroll"])));
  require(static_cast<std::int16_t>(be(m, 15, 2)) == scroll_of(f32_of(args["vscroll"])));
  require(be(m, 17, 4) == 0);
}

void inject_keycode(const json& args) {
  constexpr std::string_view cmd = "inject_keycode";
  const ArgReader a(cmd, args, ArgTexts::plugin);
  ControlMessage m;
  const auto got = attempt([&] {
    const auto action = a.integer<std::uint8_t>("action");
    const auto keycode = a.integer<std::uint32_t>("keycode");
    const auto metastate = a.integer<std::uint32_t>("metastate");
    m = qvl::remote::encode_inject_keycode(action == 0 ? 0 : 1, keycode, metastate);
  });
  check_error(first({expect_integer<std::uint8_t>(cmd, args, "action"),
                     expect_integer<std::uint32_t>(cmd, args, "keycode"),
                     expect_integer<std::uint32_t>(cmd, args, "metastate")}),
              got);
  if (got) return;
  check_frame(m, qvl::remote::INJECT_KEYCODE);
  require(m[1] == (args["action"].get<int>() == 0 ? 0 : 1));
  require(be(m, 2, 4) == args["keycode"].get<std::uint32_t>() && be(m, 6, 4) == 0);
  require(be(m, 10, 4) == args["metastate"].get<std::uint32_t>());
}

std::vector<std::uint8_t> bytes_of(const json& v) {
  if (v.is_binary()) return v.get_binary();
  std::vector<std::uint8_t> out;
  for (const auto& e : v) out.push_back(e.get<std::uint8_t>());
  return out;
}

void inject_hid_keyboard(const json& args) {
  constexpr std::string_view cmd = "inject_hid_keyboard";
  const ArgReader a(cmd, args, ArgTexts::plugin);
  ControlMessage m;
  const auto got = attempt([&] {
    const auto modifier = a.integer<std::uint8_t>("modifier");
    const auto keys = a.bytes("keycodes");
    m = qvl::remote::encode_uhid_input(modifier, keys);
  });
  check_error(first({expect_integer<std::uint8_t>(cmd, args, "modifier"), expect_bytes(cmd, args, "keycodes")}), got);
  if (got) return;
  check_frame(m, qvl::remote::UHID_INPUT);
  require(be(m, 1, 2) == qvl::remote::UHID_DEVICE_ID && be(m, 3, 2) == 8);
  require(m[5] == args["modifier"].get<std::uint32_t>() && m[6] == 0);
  const auto keys = bytes_of(args["keycodes"]);
  for (std::size_t i = 0; i < 6; ++i) require(m[7 + i] == (i < keys.size() ? keys[i] : 0));
}

// The serial names the launcher: its host up to the first ":", and a port
// that is only the one written there when it is decimal and fits 16 bits.
void connect_device(const json& args) {
  constexpr std::string_view cmd = "connect_device";
  const ArgReader a(cmd, args, ArgTexts::plugin);
  std::string serial;
  const auto got = attempt([&] {
    serial = a.text("serial");
    (void)a.optional_integer<std::uint16_t>("maxSize");
    (void)a.optional_integer<std::uint8_t>("maxFps");
    (void)a.optional_integer<std::uint32_t>("videoBitRate");
  });
  check_error(first({expect_text(cmd, args, "serial"), expect_integer<std::uint16_t>(cmd, args, "maxSize", true),
                     expect_integer<std::uint8_t>(cmd, args, "maxFps", true),
                     expect_integer<std::uint32_t>(cmd, args, "videoBitRate", true)}),
              got);
  if (got) return;
  const auto address = qvl::remote::parse_serial_address(serial);
  const auto colon = serial.find(':');
  require(address.host == serial.substr(0, colon));
  std::optional<std::uint32_t> written;
  if (colon != std::string::npos) {
    std::string_view part = std::string_view(serial).substr(colon + 1);
    part = part.substr(0, part.find(':'));
    if (part.starts_with('+')) part.remove_prefix(1);
    const auto digits = part.find_first_not_of("0123456789") == std::string_view::npos;
    const auto start = part.find_first_not_of('0');
    const auto significant = start == std::string_view::npos ? 0 : part.size() - start;
    if (!part.empty() && digits && significant <= 5) {
      const auto value = static_cast<std::uint32_t>(std::stoul(std::string(part)));
      if (value <= 65535) written = value;
    }
  }
  require(address.port == written.value_or(qvl::remote::LAUNCHER_PORT));
  // The address written out reads back the same.
  require(qvl::remote::parse_serial_address(address.text()) == address);
}

void update_service(const json& args) {
  constexpr std::string_view cmd = "update_service";
  const ArgReader a(cmd, args, ArgTexts::plugin);
  std::uint8_t id = 0;
  std::vector<std::uint8_t> jar;
  const auto got = attempt([&] {
    id = a.integer<std::uint8_t>("serviceId");
    jar = a.bytes("jarData");
    (void)a.optional_text("host");
    (void)a.optional_integer<std::uint16_t>("port");
  });
  check_error(first({expect_integer<std::uint8_t>(cmd, args, "serviceId"), expect_bytes(cmd, args, "jarData"),
                     expect_text(cmd, args, "host", true), expect_integer<std::uint16_t>(cmd, args, "port", true)}),
              got);
  if (got) return;
  require(jar == bytes_of(args["jarData"]));
  const auto h = qvl::remote::encode_updater_header(id, static_cast<std::uint32_t>(jar.size()));
  require(h[0] == 'U' && h[1] == 'P' && h[2] == 'D' && h[3] == 'R' && h[4] == id);
  require(((std::uint32_t{h[5]} << 24) | (std::uint32_t{h[6]} << 16) | (std::uint32_t{h[7]} << 8) | h[8]) == jar.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const json args = pick & 0x80 ? json::from_msgpack(data + 1, data + size, true, false)
                                : json::parse(data + 1, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  switch (pick % 6) {
    case 0: inject_touch(args); break;
    case 1: inject_scroll(args); break;
    case 2: inject_keycode(args); break;
    case 3: inject_hid_keyboard(args); break;
    case 4: connect_device(args); break;
    default: update_service(args); break;
  }
  return 0;
}
