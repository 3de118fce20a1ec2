// The plug-in's command table and its described contract (the page's
// generated bindings) name the same commands.
#include <gtest/gtest.h>

#include "remote/contract.hpp"
#include "remote/plugin.hpp"
#include "shell/builder.hpp"
#include "shell/grants.hpp"
#include "shell/testing/fake_host.hpp"

namespace qvl::remote {
namespace {

TEST(RemoteContract, EveryDescribedCommandHasABody) {
  shell::testing::FakeHost host(shell::Builder().plugin(make_plugin()));
  const auto grants = shell::default_grants();
  for (const auto& c : command_descriptions()) {
    // The page may not call what the grants leave out (pull_file).
    if (!grants.allows("main", "plugin:remote|" + c.name)) continue;
    const auto answer = host.call("plugin:remote|" + c.name, {{"unread", 0}});
    // Neither refused by the window's grants nor missing from the table.
    EXPECT_EQ(answer.error.find("not allowed"), std::string::npos) << c.name << ": " << answer.error;
    EXPECT_EQ(answer.error.find("not found"), std::string::npos) << c.name << ": " << answer.error;
  }
}

}  // namespace
}  // namespace qvl::remote
