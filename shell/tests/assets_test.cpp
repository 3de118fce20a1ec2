// The asset protocol's lookup order and decompression.
#include "shell/assets.hpp"
#include "shell/testing/fake_host.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace qvl::shell;
using qvl::shell::testing::FakeHost;

namespace {

struct Table {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> stored;
  std::vector<std::size_t> raw;
  std::vector<EmbeddedAsset> files;
  AssetSet set() const { return AssetSet{files, &decompress_asset}; }
};

Table make_table(std::initializer_list<std::pair<const char*, std::string>> entries) {
  Table t;
  for (const auto& [path, body] : entries) {
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                          reinterpret_cast<const std::uint8_t*>(body.data()), &size, out.data());
    out.resize(size);
    t.stored.emplace_back(path, std::move(out));
    t.raw.push_back(body.size());
  }
  for (std::size_t i = 0; i < t.stored.size(); ++i)
    t.files.push_back({t.stored[i].first, t.stored[i].second.data(), t.stored[i].second.size(), t.raw[i]});
  return t;
}

}  // namespace

TEST(Assets, LookupOrder) {
  auto t = make_table({{"/index.html", "entry"},
                       {"/about.html", "about"},
                       {"/docs/index.html", "docs"},
                       {"/assets/index-abc.js", "js"},
                       {"/docs.html", "docs page"},
                       {"/empty.txt", ""}});
  auto set = t.set();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/select-device", "/index.html"},
      {"/dashboard/overview", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs.html"},  // path + ".html" comes before path + "/index.html"
      {"/docs/", "/docs.html"},
      {"/docs/index.html", "/docs/index.html"},
      {"/assets/index-abc.js?v=3", "/assets/index-abc.js"},
      {"/assets/index-abc.js#x", "/assets/index-abc.js"},
      {"/assets/missing.js", "/index.html"},
      {"/empty.txt", "/empty.txt"},
  };
  for (const auto& c : cases) {
    const auto* f = resolve_asset(set, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->path, c.served) << c.request;
  }
  EXPECT_EQ(decompress_asset(*set.find("/about.html")), "about");
  EXPECT_EQ(decompress_asset(*set.find("/empty.txt")), "");
  auto no_entry = make_table({{"/a.js", "x"}});
  EXPECT_EQ(resolve_asset(no_entry.set(), "/b"), nullptr);
}

TEST(Assets, DamagedDataIsRefused) {
  auto t = make_table({{"/index.html", std::string(5000, 'a')}});
  auto broken = t.stored[0].second;
  broken.resize(broken.size() / 2);
  EmbeddedAsset cut{"/index.html", broken.data(), broken.size(), 5000};
  EXPECT_FALSE(decompress_asset(cut));
  EmbeddedAsset wrong_size{"/index.html", t.stored[0].second.data(), t.stored[0].second.size(), 4999};
  EXPECT_FALSE(decompress_asset(wrong_size));
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/index-1.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/fonts/ibm-plex-sans/IBMPlexSans-VariableFont_wdth,wght.ttf"), "font/ttf");
  EXPECT_EQ(mime_type_for("/a.dir/noext"), "application/octet-stream");
}

TEST(Assets, SchemeServesDecompressedFilesWithFallback) {
  FakeHost host{qvl::shell::Builder()};
  auto js = host.fetch("/assets/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "window.__QVL__ = { dispatch() {} };");
  auto route = host.fetch("/select-device");
  EXPECT_EQ(route.status, 200);
  EXPECT_NE(route.body.find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(host.fetch("/ass%65ts/app.js").body, js.body);
}
