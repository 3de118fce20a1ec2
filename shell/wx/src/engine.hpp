#pragma once
// The web engine under wxWebView, behind one small layer: the custom scheme
// (secure, CORS-enabled) with its handler, the navigation policy, persistent
// website data and script evaluation. WebKitGTK here (engine_webkitgtk.cpp),
// Edge/WebView2 through wx on Windows (engine_webview2.cpp).

#include "shell/bridge.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class wxWebView;

namespace qvl::shell::wx {

// Done first, before any thread or window exists: chooses how the web view
// renders (settings the engine reads from the process environment).
void prepare_process();

// Done once, before the first web view exists: registers the scheme and
// checks that website data (local storage) persists across restarts.
void prepare_engine();

// True when prepare_process chose to paint without compositing: the engine
// then draws no backdrop filter, and the page is told so (wx_host.cpp).
bool paints_without_compositing();

// The backend name for wxWebView::New.
const char* engine_backend();

// Bytes of scheme response bodies the engine has been given and not yet
// released (the bridge benchmark shows that served payloads do not stay).
std::size_t bodies_held();

// What the engine reports of a view's web process ending (main thread): why,
// in words ("crashed", "exceeded memory limit", "terminated by API"), and
// whether loading the page again can bring it back (not when the engine
// itself has gone).
using ProcessEnded = std::function<void(const std::string& reason, bool can_reload)>;

// Wires one web view to its bridge: requests of the view for the page's
// origin go to bridge->on_scheme with what the engine tells of their method
// and body, and the view's page URL; navigation away from the embedded origin is
// refused (links that ask for a new window, or are clicked with Ctrl or
// Shift, go to `open_external`), and the end of the view's web process goes
// to `ended`.
void attach_engine(wxWebView* view, std::shared_ptr<WindowBridge> bridge,
                   std::function<void(const std::string& url)> open_external, ProcessEnded ended);

// Hands a payload body straight to the view's page, which takes it by
// `token` (WebKitGTK: the page link, page_link.hpp). False when the page
// cannot take it that way: it then fetches the body.
bool hand_over(wxWebView* view, std::string_view token, const std::vector<std::string_view>& pieces);

// Where this engine serves the embedded front end (shell/app_origin.hpp):
// the start URL and every check of the page's origin come from it.
const PageOrigin& page_origin();

// Runs fn on the main thread, in the order of the calls. On WebKitGTK this
// goes right after a pending repaint of the window and ahead of idle work:
// wx's own queue runs only when the loop has nothing else to do, which under
// a busy page (a 60 fps screen) held the bridge's events back and let them
// arrive in bunches; ahead of repaints it starved them. An exception from fn
// is logged, not thrown into the loop.
void post_to_main(std::function<void()> fn);

// Evaluates a script in the page without wrapping it (main thread).
void run_script(wxWebView* view, const std::string& script);

// The main frame's URL, as the engine reports it.
std::string current_url(wxWebView* view);

}  // namespace qvl::shell::wx
