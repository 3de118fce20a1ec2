// The strict reader of the page's mouse payload against a full JSON parser:
// what it accepts is JSON and holds the values it read, each key once; an
// array of three plain integers in range is always accepted; a refusal says
// where; and the canonical forms read back.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_oracle.hpp"

#include "app/contract/mouse_data.hpp"

namespace {

using qvl::app::MouseData;
using nlohmann::json;

bool is_u16(const json& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto m = qvl::app::read_mouse_data(text, &error);
  // The full parser only where its answer is asked: most refused inputs are
  // not made of digits and separators alone.
  const auto parse = [&] { return json::parse(text.begin(), text.end(), nullptr, false); };

  if (m) {
    const json dom = parse();
    // No NUL byte anywhere in JSON (the parser would stop at one).
    if (text.find('\0') != std::string_view::npos) std::abort();
    if (dom.is_discarded()) {
      if (!qvl::fuzz::nlohmann_may_refuse_valid(text)) std::abort();
    } else if (dom.is_array()) {
      if (dom.size() != 3 || dom[0] != m->offset_x || dom[1] != m->offset_y || dom[2] != m->buttons) std::abort();
    } else if (dom.is_object()) {
      if (dom.value("offset_x", -1) != m->offset_x || dom.value("offset_y", -1) != m->offset_y ||
          dom.value("buttons", -1) != m->buttons) {
        std::abort();
      }
    } else {
      std::abort();
    }
  } else {
    // "... at offset N", N within the text.
    const auto at = error.rfind(" at offset ");
    if (at == std::string::npos || at == 0) std::abort();
    if (std::stoul(error.substr(at + 11)) > size) std::abort();
    // Three unsigned integers in range, nothing but digits and separators.
    if (text.find_first_not_of("0123456789,[] \t\r\n") == std::string_view::npos) {
      const json dom = parse();
      if (dom.is_array() && dom.size() == 3 && is_u16(dom[0]) && is_u16(dom[1]) && is_u16(dom[2])) std::abort();
    }
  }

  // The forms the page writes, with values from the input.
  const auto u16_at = [&](std::size_t i) {
    return static_cast<std::uint16_t>(i + 1 < size ? data[i] | (data[i + 1] << 8) : i);
  };
  const MouseData want{u16_at(0), u16_at(2), u16_at(4)};
  const std::string forms[] = {
      json{{"offset_x", want.offset_x}, {"offset_y", want.offset_y}, {"buttons", want.buttons}}.dump(),
      json::array({want.offset_x, want.offset_y, want.buttons}).dump(2),
  };
  for (const auto& f : forms)
    if (qvl::app::read_mouse_data(f) != want) std::abort();
  return 0;
}
