// Semantic-version order and the feed reader.
#include "fixtures.hpp"
#include "updater/feed.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qvl::updater {
namespace {

using namespace testing;

bool newer_than_300(const char* v) {
  auto a = parse_semver(v);
  EXPECT_TRUE(a) << v;
  return a && compare(*a, *parse_semver("3.0.0")) > 0;
}

TEST(SemVer, OfferedOnlyWhenStrictlyNewer) {
  for (const char* v : {"3.0.0", "2.9.9", "3.0.0-rc.1", "v3.0.0", "3.0.0+build.7", "0.99.99"})
    EXPECT_FALSE(newer_than_300(v)) << v;
  for (const char* v : {"3.0.1", "v3.0.1", "3.0.1-rc.1", "3.1.0", "4.0.0-alpha", "10.0.0"})
    EXPECT_TRUE(newer_than_300(v)) << v;
}

TEST(SemVer, Precedence) {
  // Each is below the next (the semantic-versioning example chain and numeric parts).
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "3.0.9", "3.0.10", "3.9.0", "3.10.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]), b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i];
    EXPECT_LT(compare(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
  }
  EXPECT_EQ(compare(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

TEST(SemVer, RefusesMalformed) {
  for (const char* v : {"", "v", "3", "3.0", "3.0.0.0", "03.0.0", "3.00.0", "3.0.0-", "3.0.0-01", "3.0.0-a..b",
                        "3.0.0+", "3.0.0 ", "vv3.0.0", "3.0.x", "-1.0.0", "3.0.0-a_b", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(v)) << v;
  EXPECT_TRUE(parse_semver("3.0.0-0a.x-y"));  // alphanumeric identifiers may start with a zero
}

nlohmann::json good_feed() {
  auto sig = base64(read_text("pkg.ED.minisig"));
  return {{"version", "v3.0.1"},
          {"notes", "line one\nline two"},
          {"date", "2026-12-01T00:00:00Z"},
          {"packages",
           {{"linux-x86_64", {{"url", "https://localhost:47443/a"}, {"size", 70000}, {"signature", sig}}},
            {"windows-x86_64", {{"url", "https://localhost:47443/b.exe"}, {"size", 1}, {"signature", sig}}}}}};
}

TEST(Feed, ReadsAWholeFeed) {
  std::string error;
  auto feed = read_feed(good_feed().dump(), error);
  ASSERT_TRUE(feed) << error;
  EXPECT_EQ(feed->version, "3.0.1");
  EXPECT_EQ(feed->notes, "line one\nline two");
  EXPECT_EQ(feed->date, "2026-12-01T00:00:00Z");
  ASSERT_EQ(feed->packages.count("linux-x86_64"), 1u);
  const auto& p = feed->packages.at("linux-x86_64");
  EXPECT_EQ(p.url, "https://localhost:47443/a");
  EXPECT_EQ(p.size, 70000u);
  EXPECT_EQ(verify(key(), p.signature, read_bytes("pkg.bin")), Verdict::ok);

  auto minimal = good_feed();
  minimal.erase("notes");
  minimal["date"] = nullptr;
  minimal["packages"] = nlohmann::json::object();
  feed = read_feed(minimal.dump(), error);
  ASSERT_TRUE(feed) << error;
  EXPECT_EQ(feed->notes, "");
  EXPECT_FALSE(feed->date);
  EXPECT_TRUE(feed->packages.empty());
}

TEST(Feed, RefusesMalformed) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    const char* error;
  };
  auto pkg = [](nlohmann::json& f) -> nlohmann::json& { return f["packages"]["linux-x86_64"]; };
  const Case cases[] = {
      {"no version", [](auto& f) { f.erase("version"); }, "missing \"version\""},
      {"version not text", [](auto& f) { f["version"] = 301; }, "\"version\" is not text"},
      {"bad version", [](auto& f) { f["version"] = "3.0"; }, "\"version\" is not a semantic version: 3.0"},
      {"notes not text", [](auto& f) { f["notes"] = 1; }, "\"notes\" is not text"},
      {"no packages", [](auto& f) { f.erase("packages"); }, "\"packages\" is not an object"},
      {"package list", [](auto& f) { f["packages"] = nlohmann::json::array(); }, "\"packages\" is not an object"},
      {"http url", [&](auto& f) { pkg(f)["url"] = "http://localhost/a"; },
       "package \"linux-x86_64\": \"url\" is not an https address"},
      {"no url", [&](auto& f) { pkg(f).erase("url"); }, "package \"linux-x86_64\": missing \"url\""},
      {"negative size", [&](auto& f) { pkg(f)["size"] = -1; },
       "package \"linux-x86_64\": \"size\" is not a whole number from 1 to 536870912"},
      {"huge size", [&](auto& f) { pkg(f)["size"] = 536870913; },
       "package \"linux-x86_64\": \"size\" is not a whole number from 1 to 536870912"},
      {"size text", [&](auto& f) { pkg(f)["size"] = "5"; },
       "package \"linux-x86_64\": \"size\" is not a whole number from 1 to 536870912"},
      {"signature not base64", [&](auto& f) { pkg(f)["signature"] = "%%%"; },
       "package \"linux-x86_64\": \"signature\" is not base64"},
      {"signature not minisign", [&](auto& f) { pkg(f)["signature"] = base64("hello"); },
       "package \"linux-x86_64\": signature is not a minisign signature file"},
      {"other platform broken", [](auto& f) { f["packages"]["windows-x86_64"] = 5; },
       "package \"windows-x86_64\": not an object"},
  };
  for (const auto& c : cases) {
    auto f = good_feed();
    c.edit(f);
    std::string error;
    EXPECT_FALSE(read_feed(f.dump(), error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  std::string error;
  for (const char* text : {"", "[]", "{", "\"3.0.1\"", "{\"version\":\"3.0.1\",\"packages\":{}} x"}) {
    EXPECT_FALSE(read_feed(text, error)) << text;
  }
  EXPECT_FALSE(read_feed(std::string(max_feed_bytes + 1, ' '), error));
  EXPECT_EQ(error, "more than 1048576 bytes");
}

}  // namespace
}  // namespace qvl::updater
