#include "toolkit/command_table.hpp"
#include "toolkit/outcome.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvl::toolkit {
namespace {

std::vector<CommandDesc> contract() {
  return {CommandDesc{"push_file", true, {}, {}, {}}, CommandDesc{"pull_file", true, {}, {}, {}},
          CommandDesc{"serial_open", true, {}, {}, {}}};
}

TEST(toolkit_command_table, OnlyContractCommandsOnceWithABody) {
  CommandTable<std::function<int()>> t(contract());
  EXPECT_THROW(t.add("push_fil", [] { return 0; }), std::logic_error);
  EXPECT_THROW(t.add("serial_open", nullptr), std::logic_error);
  t.add("pull_file", [] { return 2; });
  t.add("push_file", [] { return 1; });
  EXPECT_THROW(t.add("push_file", [] { return 3; }), std::logic_error);
  ASSERT_NE(t.find("push_file"), nullptr);
  EXPECT_EQ((*t.find("push_file"))(), 1);
  EXPECT_EQ(t.find("serial_open"), nullptr);
  EXPECT_EQ(t.find(std::string("push_file\0", 10)), nullptr);
  // In the contract's order, not the order added.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"push_file", "pull_file"}));
}

struct RecordingReply {
  std::string data, error;
  void ok_raw(std::string s) { data = std::move(s); }
  void err(std::string s) { error = std::move(s); }
};

TEST(toolkit_command_table, OutcomesAnswer) {
  RecordingReply a, b, c;
  answer(a, Outcome::done(std::nullopt));
  answer(b, Outcome::done("refused"));
  answer(c, Outcome::from(Result<std::string>(Error{"gone"})));
  EXPECT_EQ(a.data, "null");
  EXPECT_EQ(b.error, "refused");
  EXPECT_EQ(c.error, "gone");
  EXPECT_EQ(Outcome::from(Result<std::string>("[1]")).text(), "[1]");
}

}  // namespace
}  // namespace qvl::toolkit
