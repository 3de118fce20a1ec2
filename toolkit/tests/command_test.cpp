#include "toolkit/command.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvl::toolkit {
namespace {

using nlohmann::json;

struct Order {
  std::uint64_t next = 0;
  std::uint64_t take() { return ++next; }
};
struct PluginState {
  Order order;
};

// The shell's application and request, as far as the command shape uses them.
struct FakeApp {
  asio::io_context io;
  std::shared_ptr<PluginState> plugin_state;
  asio::any_io_executor executor() { return io.get_executor(); }
  template <class T>
  std::shared_ptr<T> state() const {
    if constexpr (std::is_same_v<T, PluginState>) return plugin_state;
    return nullptr;
  }
};

struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;  // the JSON text, or the error
};

struct FakeReply {
  std::shared_ptr<Answer> to = std::make_shared<Answer>();
  void ok_raw(std::string s) { *to = {true, true, std::move(s)}; }
  void err(std::string s) { *to = {true, false, std::move(s)}; }
};

struct FakeRequest {
  std::string cmd;
  json args = json::object();
  std::optional<std::vector<std::uint8_t>> raw;
  FakeReply reply;
};

using Call = CommandCall<FakeApp>;
using Body = CommandBody<FakeApp>;

std::vector<CommandDesc> contract() {
  std::vector<CommandDesc> c;
  for (const char* name : {"echo", "refuse", "need_state", "fault", "ticket"}) c.push_back(CommandDesc{name, true, {}, {}, {}});
  return c;
}

CommandTable<Body> table() {
  CommandTable<Body> t(contract());
  t.add("echo", [](Call& c) -> asio::awaitable<Outcome> {
    auto value = c.args().integer<std::uint8_t>("value");
    co_return Outcome::json(std::to_string(value));
  });
  t.add("refuse", [](Call&) -> asio::awaitable<Outcome> {
    throw CommandError("stream kapandı");
    co_return Outcome::null();
  });
  t.add("need_state", [](Call& c) -> asio::awaitable<Outcome> {
    (void)c.state<int>();
    co_return Outcome::null();
  });
  t.add("fault", [](Call&) -> asio::awaitable<Outcome> {
    throw std::runtime_error("broken body");
    co_return Outcome::null();
  });
  t.add("ticket", [](Call& c) -> asio::awaitable<Outcome> { co_return Outcome::json(std::to_string(c.ticket())); });
  return t;
}

// Starts one call and runs it to its end.
Answer run(const CommandFamily& family, std::string cmd, json args) {
  static const CommandTable<Body> t = table();
  FakeApp app;
  FakeRequest request{std::move(cmd), std::move(args), std::nullopt, {}};
  auto answer = request.reply.to;
  EXPECT_TRUE(start_command(t, family, app, request));
  app.io.run();
  return *answer;
}

constexpr CommandFamily APPLICATION{"command", ArgTexts::application, false, true};
constexpr CommandFamily PLUGIN{"plug-in", ArgTexts::plugin, true, false};

TEST(toolkit_command, AnswersWithEachFamilysWording) {
  struct Case {
    const CommandFamily& family;
    std::string cmd;
    json args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {APPLICATION, "echo", {{"value", 7}}, true, "7"},
      {PLUGIN, "echo", {{"value", 7}}, true, "7"},
      {APPLICATION, "echo", {{"value", 256}}, false,
       "invalid args `value` for command `echo`: invalid value: integer `256`, expected u8"},
      {PLUGIN, "echo", {{"value", 256}}, false,
       "invalid args `value` for command `echo`: invalid value: integer `256`, expected u8"},
      {APPLICATION, "echo", json::object(), false,
       "invalid args `value` for command `echo`: command echo missing required key value"},
      {PLUGIN, "echo", json::object(), false, "command echo missing required key value"},
      {APPLICATION, "refuse", json::object(), false, "stream kapandı"},
      {PLUGIN, "refuse", json::object(), false, "stream kapandı"},
      {APPLICATION, "need_state", json::object(), false, missing_state_text("state", "need_state")},
      // Only a family that answers faults turns one into an answer; in the
      // other the dropped reply answers for it.
      {APPLICATION, "fault", json::object(), false, "broken body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump() + " " + std::string(c.family.name));
    const Answer a = run(c.family, c.cmd, c.args);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text, c.text);
  }
  EXPECT_FALSE(run(PLUGIN, "fault", json::object()).answered);
}

TEST(toolkit_command, UnknownNamesAreDeclinedUntouched) {
  const CommandTable<Body> t = table();
  FakeApp app;
  app.plugin_state = std::make_shared<PluginState>();
  for (const char* name : {"Echo", "ech", "echo ", ""}) {
    FakeRequest request{name, {{"value", 1}}, std::nullopt, {}};
    EXPECT_FALSE(start_command(t, APPLICATION, app, request)) << name;
    EXPECT_FALSE(start_plugin_command<PluginState>(t, PLUGIN, app, request)) << name;
    EXPECT_EQ(request.args, (json{{"value", 1}}));
    EXPECT_FALSE(request.reply.to->answered);
  }
  EXPECT_EQ(app.io.poll(), 0u);
}

// A plug-in's calls take tickets in the order they came; without the
// plug-in's state the call is answered at once and no task starts.
TEST(toolkit_command, PluginCallsAreOrderedAndNeedTheirState) {
  const CommandTable<Body> t = table();
  FakeApp app;
  app.plugin_state = std::make_shared<PluginState>();
  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 3; ++i) {
    FakeRequest request{"ticket", json::object(), std::nullopt, {}};
    answers.push_back(request.reply.to);
    ASSERT_TRUE(start_plugin_command<PluginState>(t, PLUGIN, app, request));
  }
  app.io.run();
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i]->text, std::to_string(i + 1));

  app.plugin_state.reset();
  app.io.restart();
  FakeRequest request{"echo", {{"value", 1}}, std::nullopt, {}};
  ASSERT_TRUE(start_plugin_command<PluginState>(t, PLUGIN, app, request));
  EXPECT_EQ(request.reply.to->text, missing_state_text("state", "echo"));
  EXPECT_EQ(app.io.poll(), 0u);
}

}  // namespace
}  // namespace qvl::toolkit
