// WebView2's resource handler (engine_webview2.hpp): plain wx, so that it
// builds, and is tested, where no WebView2 is.

#include "engine.hpp"
#include "engine_webview2.hpp"

#include "shell/app_origin.hpp"

#include <wx/filesys.h>
#include <wx/stream.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>

namespace qvl::shell::wx {

namespace {

// Owns the response body; wx deletes the stream once it has been read, so
// nothing of a served payload stays behind.
std::atomic<std::size_t> g_bodies_held{0};

class OwnedStream : public wxInputStream {
 public:
  explicit OwnedStream(std::string body) : body_(std::move(body)) { g_bodies_held += body_.size(); }
  ~OwnedStream() override { g_bodies_held -= body_.size(); }
  wxFileOffset GetLength() const override { return static_cast<wxFileOffset>(body_.size()); }
  bool IsSeekable() const override { return true; }

 protected:
  size_t OnSysRead(void* buffer, size_t size) override {
    const size_t n = std::min(size, body_.size() - pos_);
    if (n == 0) {
      m_lasterror = wxSTREAM_EOF;
      return 0;
    }
    std::memcpy(buffer, body_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  wxFileOffset OnSysSeek(wxFileOffset pos, wxSeekMode mode) override {
    wxFileOffset base = mode == wxFromStart ? 0 : mode == wxFromCurrent ? static_cast<wxFileOffset>(pos_)
                                                                        : GetLength();
    const wxFileOffset target = base + pos;
    if (target < 0 || target > GetLength()) return wxInvalidOffset;
    pos_ = static_cast<size_t>(target);
    return target;
  }
  wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(pos_); }

 private:
  std::string body_;
  size_t pos_ = 0;
};

// wx 3.2 serves the handler at its virtual host, https://qvl.wxsite/
// (page_origin()); GetFile gets the request as "qvl:<path>" or as its own
// URL, and edge_handler_url takes either.
// Byte arrays: a fetched payload is binary already (payload_body(), served
// here as application/octet-stream like any body). An invoke with byte
// arrays is a POST to /__invoke; wx 3.2's handler sees neither the method
// nor the body, so the bridge answers it as not taken (404, a missing file)
// and the page sends the invoke as JSON numbers instead (ipc.ts). The native
// path would map one to one: ICoreWebView2 (view->GetNativeBackend())
// AddWebResourceRequestedFilter("https://qvl.wxsite/__invoke", ..._ALL), and
// in add_WebResourceRequested the request's get_Method and get_Content (an
// IStream, read whole) go to bridge->on_scheme(uri, method, body, view's
// Source) from the UI thread; its status becomes the
// CreateWebResourceResponse of args->put_Response.
class BridgeHandler : public wxWebViewHandler {
 public:
  explicit BridgeHandler(std::weak_ptr<WindowBridge> bridge)
      : wxWebViewHandler(wxString(std::string(app_scheme))), bridge_(std::move(bridge)) {}
  wxFSFile* GetFile(const wxString& uri) override {
    auto bridge = bridge_.lock();
    if (!bridge) return nullptr;
    const std::string url = edge_handler_url(uri.utf8_string());
    SchemeResponse r;
    try {
      r = bridge->on_scheme(url, std::nullopt, std::nullopt, {});
    } catch (const std::exception&) {
      return nullptr;  // nothing is thrown into wx
    }
    if (r.status != 200) return nullptr;  // wx answers a missing file as not found
    return new wxFSFile(new OwnedStream(std::move(r.body)), wxString::FromUTF8(url), wxString::FromUTF8(r.mime),
                        wxString(), wxDateTime::Now());
  }

 private:
  std::weak_ptr<WindowBridge> bridge_;
};

}  // namespace

wxSharedPtr<wxWebViewHandler> bridge_handler(std::weak_ptr<WindowBridge> bridge) {
  return wxSharedPtr<wxWebViewHandler>(new BridgeHandler(std::move(bridge)));
}

std::size_t bodies_held() { return g_bodies_held.load(); }

}  // namespace qvl::shell::wx
