// WebView2's resource handler, built here as the plain wx it is: what the
// requests wx hands it get, at the Edge origin.
#include "engine_webview2.hpp"

#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <wx/filesys.h>
#include <wx/stream.h>

#include <memory>
#include <string>

using namespace qvl::shell;
using qvl::shell::testing::FakeHost;

namespace {

std::string contents(wxFSFile& f) {
  std::string out;
  char buf[4096];
  wxInputStream* in = f.GetStream();
  while (in && !in->Eof()) {
    in->Read(buf, sizeof buf);
    out.append(buf, in->LastRead());
    if (in->LastRead() == 0) break;
  }
  return out;
}

}  // namespace

TEST(WebView2Handler, ServesThePageAndTakesNoInvoke) {
  FakeHost host{Builder()};
  auto bridge = host.app().window_bridge("main");
  SchemeResponse entry;
  host.run_on_main([&] {
    bridge->use_origin(edge_page_origin);
    entry = bridge->on_scheme_request("https://qvl.wxsite/");
  });
  ASSERT_EQ(entry.status, 200);
  auto handler = wx::bridge_handler(bridge);
  EXPECT_EQ(handler->GetName(), "qvl");
  for (const char* uri : {"qvl:index.html", "qvl:", "qvl:select-device", "https://qvl.wxsite/"}) {
    SCOPED_TRACE(uri);
    std::unique_ptr<wxFSFile> file;
    host.run_on_main([&] { file.reset(handler->GetFile(uri)); });
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->GetMimeType().utf8_string().starts_with("text/html"));
    EXPECT_EQ(contents(*file), entry.body);
  }
  // The invoke's POST reaches GetFile without its method or body: no file
  // (not found), so the page sends the invoke as numbers.
  std::unique_ptr<wxFSFile> invoke;
  host.run_on_main([&] { invoke.reset(handler->GetFile("qvl:__invoke")); });
  EXPECT_FALSE(invoke);
}
