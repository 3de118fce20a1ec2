#include "toolkit/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qvl::toolkit {
namespace {

using nlohmann::json;

// The error text of one read, or "" when it succeeds.
std::string error_of(ArgTexts texts, std::string_view cmd, const json& args,
                     const std::function<void(const ArgReader&)>& read) {
  ArgReader r(cmd, args, texts);
  try {
    read(r);
  } catch (const ArgError& e) {
    return e.what();
  }
  return "";
}

TEST(toolkit_args, ErrorTextsOfEachFamily) {
  using T = ArgTexts;
  auto u16 = [](const ArgReader& r) { (void)r.integer<std::uint16_t>("value"); };
  auto i32 = [](const ArgReader& r) { (void)r.integer<std::int32_t>("value"); };
  auto text = [](const ArgReader& r) { (void)r.text("value"); };
  auto bytes = [](const ArgReader& r) { (void)r.bytes("value"); };
  auto text_list = [](const ArgReader& r) { (void)r.texts("value"); };
  auto f32 = [](const ArgReader& r) { (void)r.f32("value"); };
  struct Case {
    T texts;
    json args;
    std::function<void(const ArgReader&)> read;
    std::string error;
  };
  const std::string app = "invalid args `value` for command `cmd`: ";
  const std::vector<Case> cases = {
      // A missing key: wrapped, bare, or the shell's short form.
      {T::application, json::object(), u16, app + "command cmd missing required key value"},
      {T::plugin, json::object(), u16, "command cmd missing required key value"},
      {T::shell, json::object(), text, "missing required key `value`"},
      // Null is a wrong type, except for the shell, where it is missing.
      {T::application, {{"value", nullptr}}, text, app + "invalid type: null, expected a string"},
      {T::shell, {{"value", nullptr}}, text, "missing required key `value`"},
      // Arguments that are not a map.
      {T::application, json::array({1}), u16, app + "invalid type: sequence, expected a map"},
      {T::application, json(), u16, app + "command cmd missing required key value"},
      {T::plugin, json::array({1}), u16, "command cmd missing required key value"},
      // Integer ranges, as parsed from the page and as built in code.
      {T::application, json::parse(R"({"value":65536})"), u16, app + "invalid value: integer `65536`, expected u16"},
      {T::application, json::parse(R"({"value":-1})"), u16, app + "invalid value: integer `-1`, expected u16"},
      {T::application, {{"value", 5}}, u16, ""},
      {T::plugin, json::parse(R"({"value":2147483648})"), i32, app + "invalid value: integer `2147483648`, expected i32"},
      {T::plugin, json::parse(R"({"value":-2147483648})"), i32, ""},
      {T::plugin, json::parse(R"({"value":"7"})"), i32, app + "invalid type: string \"7\", expected i32"},
      {T::shell, json::parse(R"({"value":1.5})"), i32, "invalid `value`: an integer is expected"},
      {T::shell, json::parse(R"({"value":7})"), text, "invalid `value`: a string is expected"},
      // Floats are described as each family always has.
      {T::application, json::parse(R"({"value":1e20})"), u16, app + "invalid type: floating point `1e20`, expected u16"},
      {T::plugin, json::parse(R"({"value":1e20})"), u16, app + "invalid type: floating point `1e+20`, expected u16"},
      {T::plugin, json::parse(R"({"value":1.5})"), i32, app + "invalid type: floating point `1.5`, expected i32"},
      {T::plugin, json::parse(R"({"value":true})"), f32, app + "invalid type: boolean `true`, expected f32"},
      // Byte lists: elements checked as u8; a binary value (bytes from the page) taken as it is.
      {T::plugin, json::parse(R"({"value":[1,256]})"), bytes, app + "invalid value: integer `256`, expected u8"},
      {T::application, json::parse(R"({"value":{}})"), bytes, app + "invalid type: map, expected a sequence"},
      {T::plugin, {{"value", json::binary({1, 2})}}, bytes, ""},
      {T::application, {{"value", json::binary({1, 2})}}, bytes, ""},
      {T::application, {{"value", json::binary({1, 2})}}, u16, app + "invalid type: sequence, expected u16"},
      {T::application, {{"value", json::binary({7})}}, text_list, app + "invalid type: integer `7`, expected a string"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(error_of(cases[i].texts, "cmd", cases[i].args, cases[i].read), cases[i].error) << "case " << i;
}

TEST(toolkit_args, ValuesAndOptionals) {
  const json args = json::parse(R"({"t":"ğ","b":true,"n":null,"list":["a","b"],"bytes":[0,255],"big":1e300,"i":-5})");
  for (auto texts : {ArgTexts::application, ArgTexts::plugin, ArgTexts::shell}) {
    ArgReader r("cmd", args, texts);
    EXPECT_EQ(r.text("t"), "ğ");
    EXPECT_EQ(r.optional_text("missing"), std::nullopt);
    EXPECT_EQ(r.optional_text("n"), std::nullopt);
    EXPECT_EQ(r.optional_boolean("b"), true);
    EXPECT_EQ(r.optional_integer<std::uint8_t>("n"), std::nullopt);
    EXPECT_EQ(r.integer<std::int32_t>("i"), -5);
    EXPECT_EQ(r.texts("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.bytes("bytes"), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_TRUE(std::isinf(r.f32("big")));
  }
}

TEST(toolkit_args, RawPayloadHasNoKeys) {
  ArgReader r("write_bytes", json::object(), ArgTexts::application, true);
  EXPECT_THROW((void)r.text("path"), ArgError);
  EXPECT_EQ(to_f32(-1e300), -INFINITY);
}

}  // namespace
}  // namespace qvl::toolkit
