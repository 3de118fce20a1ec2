// Edge/WebView2 under wxWebView (Windows). wx 3.2 offers most of what is
// needed here through its own API: a scheme handler for "qvl"
// (engine_webview2_handler.cpp) and the navigation events. The end of a web
// process it does not report: that is WebView2's own ProcessFailed, on the
// ICoreWebView2 behind the view (the SDK's header, which wx's Edge back end
// is built with). Built only on Windows, where no Linux test runs it.

#include "engine.hpp"
#include "engine_webview2.hpp"

#include "runtime/text.hpp"
#include "shell/plugins.hpp"

#include <wx/app.h>
#include <wx/webview.h>

#include <WebView2.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace qvl::shell::wx {

namespace {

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

bool paints_without_compositing() { return false; }

void prepare_engine() {
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendEdge))
    throw std::runtime_error("the WebView2 runtime is not installed");
}

const char* engine_backend() { return wxWebViewBackendEdge; }

void attach_engine(wxWebView* view, std::shared_ptr<WindowBridge> bridge,
                   std::function<void(const std::string& url)> open_external, ProcessEnded ended) {
  view->RegisterHandler(bridge_handler(bridge));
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
    if (page_origin().holds(url) || url == "about:blank") return;
    e.Veto();
    (void)open_external;  // plain clicks stay in the page; new windows go through wxEVT_WEBVIEW_NEWWINDOW
  });
}

const PageOrigin& page_origin() { return edge_page_origin; }

// wx's queue on Windows: posted messages, not idle time.
void post_to_main(std::function<void()> fn) { wxTheApp->CallAfter(std::move(fn)); }

// WebView2 could hand a body over as a shared buffer (PostSharedBufferToScript);
// through wx the page fetches it from the resource handler instead.
bool hand_over(wxWebView*, std::string_view, const std::vector<std::string_view>&) { return false; }

void run_script(wxWebView* view, const std::string& script) { view->RunScriptAsync(wxString::FromUTF8(script)); }

std::string current_url(wxWebView* view) { return view->GetCurrentURL().utf8_string(); }

}  // namespace qvl::shell::wx
