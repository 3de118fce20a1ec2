// Edge/WebView2 under wxWebView (Windows). wx 3.2 offers most of what is
// needed here through its own API: a scheme handler for "qvl" and the
// navigation events. The end of a web process it does not report: that is
// WebView2's own ProcessFailed, on the ICoreWebView2 behind the view (the
// SDK's header, which wx's Edge back end is built with). Built only on
// Windows, where no Linux test runs it.

#include "engine.hpp"

#include "runtime/text.hpp"
#include "shell/plugins.hpp"

#include <wx/filesys.h>
#include <wx/stream.h>
#include <wx/app.h>
#include <wx/webview.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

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

// Byte arrays: a fetched payload is binary already (payload_body(), served
// here as application/octet-stream like any body). An invoke with byte
// arrays is a POST to qvl://app/__invoke; wx 3.2's handler sees only GETs,
// so that request reaches GetFile without its body, the bridge answers 404
// and the page sends the invoke as JSON numbers instead (ipc.ts). The native
// path maps one to one: ICoreWebView2 (view->GetNativeBackend())
// AddWebResourceRequestedFilter("qvl://app/__invoke", ..._ALL), and in
// add_WebResourceRequested the request's get_Method ("POST") and get_Content
// (an IStream, read whole) go to bridge->on_scheme_post(uri, body,
// view's Source) from the UI thread; its status becomes the
// CreateWebResourceResponse of args->put_Response (payload bodies the same
// way, over an SHCreateMemStream of the body).
class BridgeHandler : public wxWebViewHandler {
 public:
  explicit BridgeHandler(std::weak_ptr<WindowBridge> bridge) : wxWebViewHandler(wxString(std::string(app_scheme))), bridge_(std::move(bridge)) {}
  wxFSFile* GetFile(const wxString& uri) override {
    auto bridge = bridge_.lock();
    if (!bridge) return nullptr;
    auto r = bridge->on_scheme_request(uri.utf8_string());
    if (r.status != 200) return nullptr;  // wx answers a missing file as not found
    return new wxFSFile(new OwnedStream(std::move(r.body)), uri, wxString::FromUTF8(r.mime), wxString(),
                        wxDateTime::Now());
  }

 private:
  std::weak_ptr<WindowBridge> bridge_;
};

// ProcessFailed of one view. The main frame's renderer gone (crashed, ended
// for memory, ended by the system) is a page gone that a load brings back;
// the browser process gone takes the whole view with it.
class ProcessFailedHandler final : public ICoreWebView2ProcessFailedEventHandler {
 public:
  explicit ProcessFailedHandler(ProcessEnded ended) : ended_(std::move(ended)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventHandler)) {
      *out = static_cast<ICoreWebView2ProcessFailedEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) override {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    // A frame's, the GPU's or a utility process's end leaves the page, and
    // so does a renderer that is only slow to answer.
    if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
    std::string reason = browser ? "browser process exited" : "crashed";
    ICoreWebView2ProcessFailedEventArgs2* more = nullptr;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, reinterpret_cast<void**>(&more)))) {
      COREWEBVIEW2_PROCESS_FAILED_REASON why{};
      if (SUCCEEDED(more->get_Reason(&why))) {
        if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) reason = "exceeded memory limit";
        if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED) reason = "terminated";
      }
      more->Release();
    }
    if (ended_) ended_(reason, !browser);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  ProcessEnded ended_;
};

}  // namespace

// WebView2 picks its own rendering (GPU when there is one, WARP otherwise).
void prepare_process() {}

void prepare_engine() {
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendEdge))
    throw std::runtime_error("the WebView2 runtime is not installed");
}

const char* engine_backend() { return wxWebViewBackendEdge; }

std::size_t bodies_held() { return g_bodies_held.load(); }

void attach_engine(wxWebView* view, std::shared_ptr<WindowBridge> bridge,
                   std::function<void(const std::string& url)> open_external, ProcessEnded ended) {
  view->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new BridgeHandler(bridge)));
  // wx creates the ICoreWebView2 later, on its own; it exists by the first navigation.
  auto watched = std::make_shared<bool>(false);
  view->Bind(wxEVT_WEBVIEW_NAVIGATED, [view, watched, ended](wxWebViewEvent& e) {
    e.Skip();
    auto* core = static_cast<ICoreWebView2*>(view->GetNativeBackend());
    if (*watched || !core) return;
    *watched = true;
    auto* handler = new ProcessFailedHandler(ended);
    EventRegistrationToken token{};
    if (FAILED(core->add_ProcessFailed(handler, &token)))
      runtime::log_error("shell", "the end of the web view's process cannot be watched");
    handler->Release();  // the view holds it from here
  });
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, [open_external](wxWebViewEvent& e) {
    const std::string url = e.GetURL().utf8_string();
    if (is_app_url(url) || url == "about:blank") return;
    e.Veto();
    (void)open_external;  // plain clicks stay in the page; new windows go through wxEVT_WEBVIEW_NEWWINDOW
  });
}

std::string app_url(const std::string& path) { return start_url(path); }

// wx's queue on Windows: posted messages, not idle time.
void post_to_main(std::function<void()> fn) { wxTheApp->CallAfter(std::move(fn)); }

// WebView2 could hand a body over as a shared buffer (PostSharedBufferToScript);
// through wx the page fetches it from the resource handler instead.
bool hand_over(wxWebView*, std::string_view, const std::vector<std::string_view>&) { return false; }

void run_script(wxWebView* view, const std::string& script) { view->RunScriptAsync(wxString::FromUTF8(script)); }

std::string current_url(wxWebView* view) { return view->GetCurrentURL().utf8_string(); }

}  // namespace qvl::shell::wx
