#pragma once
// The resource handler a WebView2 view serves the page from
// (engine_webview2_handler.cpp). Declared apart so that the handler also
// builds, and is tested, where no WebView2 is (it is plain wx).

#include "shell/bridge.hpp"

#include <wx/sharedptr.h>
#include <wx/webview.h>

#include <memory>

namespace qvl::shell::wx {

// Serves `bridge`'s assets and payloads to the requests wx hands it for the
// "qvl" scheme (at the Edge origin, page_origin()); what the bridge does not
// answer with 200 is no file.
wxSharedPtr<wxWebViewHandler> bridge_handler(std::weak_ptr<WindowBridge> bridge);

}  // namespace qvl::shell::wx
