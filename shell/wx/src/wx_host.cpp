// The shell over wxWidgets: the event loop on the main thread, window "main"
// with its web view, native dialogs, and Builder::run.

#include "engine.hpp"

#include "shell/detail/app_impl.hpp"
#include "shell/detail/fatal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "shell/async_runtime.hpp"
#include "shell/builder.hpp"
#include "shell/plugins.hpp"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace qvl::shell::wx {

namespace {

wxString from_utf8(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

// Shown when the page's web process keeps ending and the page is not loaded again.
constexpr const char* page_lost_text = "Uygulama penceresi gösterilemiyor. Uygulamayı yeniden başlatın.";

// Runs fn on the main thread; the awaiting coroutine resumes on its own
// executor with the result (or fn's exception). Callers name the awaitable
// before awaiting it (see runtime/await_rule.hpp).
template <class R, class F>
asio::awaitable<R> on_main_thread(F fn) {
  auto task = std::make_shared<F>(std::move(fn));
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
      [task](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post_to_main([task, h] {
          std::exception_ptr ep;
          R r{};
          try {
            r = (*task)();
          } catch (...) {
            ep = std::current_exception();
          }
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, ep, r = std::move(r)]() mutable { std::move (*h)(ep, std::move(r)); });
        });
      },
      asio::use_awaitable);
}

wxString wildcard(const std::vector<FileFilter>& filters) {
  wxString out;
  for (const auto& f : filters) {
    wxString patterns;
    for (const auto& e : f.extensions) {
      if (!patterns.empty()) patterns += ";";
      patterns += "*." + from_utf8(e);
    }
    if (patterns.empty()) patterns = "*";
    if (!out.empty()) out += "|";
    // The label as the caller gave it; the platform shows the patterns itself where it wants them.
    out += from_utf8(f.name) + "|" + patterns;
  }
  return out.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : out;
}

class WxDialogs : public Dialogs {
 public:
  explicit WxDialogs(std::string product) : product_(std::move(product)) {}

  asio::awaitable<std::optional<std::string>> open_file(OpenFileOptions o) override {
    auto pending = on_main_thread<std::optional<std::string>>([this, o] { return file(o, false); });
    auto r = co_await std::move(pending);
    co_return r;
  }
  asio::awaitable<std::optional<std::string>> save_file(SaveFileOptions o) override {
    auto pending = on_main_thread<std::optional<std::string>>([this, o] { return file(o, true); });
    auto r = co_await std::move(pending);
    co_return r;
  }
  asio::awaitable<void> message(MessageOptions o) override {
    auto pending = on_main_thread<int>([this, o] { return ask_native(o, wxOK); });
    (void)co_await std::move(pending);
  }
  asio::awaitable<bool> ask(MessageOptions o) override {
    auto pending = on_main_thread<int>([this, o] { return ask_native(o, wxYES_NO); });
    const int r = co_await std::move(pending);
    co_return r == wxID_YES;
  }
  asio::awaitable<bool> confirm(MessageOptions o) override {
    auto pending = on_main_thread<int>([this, o] { return ask_native(o, wxOK | wxCANCEL); });
    const int r = co_await std::move(pending);
    co_return r == wxID_OK;
  }

 private:
  std::optional<std::string> file(const OpenFileOptions& o, bool save) {
    wxString dir, name;
    if (!o.default_path.empty()) {
      wxFileName fn(from_utf8(o.default_path));
      if (wxFileName::DirExists(fn.GetFullPath())) {
        dir = fn.GetFullPath();
      } else {
        dir = fn.GetPath();
        name = fn.GetFullName();
      }
    }
    long style = save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // No title given means the platform's own ("Open", "Save"), not the product name.
    wxFileDialog dlg(wxTheApp->GetTopWindow(), from_utf8(o.title), dir, name,
                     wildcard(o.filters), style);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.GetPath().utf8_string();
  }

  int ask_native(const MessageOptions& o, long buttons) {
    long icon = o.kind == MessageKind::error     ? wxICON_ERROR
                : o.kind == MessageKind::warning ? wxICON_WARNING
                                                 : wxICON_INFORMATION;
    wxMessageDialog dlg(wxTheApp->GetTopWindow(), from_utf8(o.message), from_utf8(o.title.empty() ? product_ : o.title),
                        buttons | icon);
    return dlg.ShowModal();
  }

  std::string product_;
};

class WxWindow : public Window {
 public:
  WxWindow(std::string label, wxFrame* frame, wxWebView* view) : label_(std::move(label)), frame_(frame), view_(view) {
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == frame_) frame_ = nullptr, view_ = nullptr;
      e.Skip();
    });
  }
  std::string label() const override { return label_; }
  void run_script(const std::string& script) override {
    if (view_) wx::run_script(view_, script);
  }
  bool hand_over(std::string_view token, const std::vector<std::string_view>& pieces) override {
    return view_ && wx::hand_over(view_, token, pieces);
  }
  WindowState state() override {
    WindowState s;
    if (!frame_) return s;
    s.title = frame_->GetTitle().utf8_string();
    auto origin = frame_->ClientToScreen(wxPoint(0, 0));
    s.inner_position = Point{origin.x, origin.y};
    s.outer_position = Point{frame_->GetPosition().x, frame_->GetPosition().y};
    s.inner_size = Size{frame_->GetClientSize().x, frame_->GetClientSize().y};
    s.outer_size = Size{frame_->GetSize().x, frame_->GetSize().y};
    s.scale_factor = frame_->GetContentScaleFactor();
    auto mouse = wxGetMousePosition();
    s.cursor_position = Point{mouse.x, mouse.y};
    s.theme = wxSystemSettings::GetAppearance().IsDark() ? "dark" : "light";
    s.focused = frame_->IsActive();
    s.visible = frame_->IsShown();
    s.maximized = frame_->IsMaximized();
    s.minimized = frame_->IsIconized();
    s.fullscreen = frame_->IsFullScreen();
    s.resizable = frame_->HasFlag(wxRESIZE_BORDER);
    s.decorated = !frame_->HasFlag(wxBORDER_NONE);
    s.enabled = frame_->IsEnabled();
    s.closable = frame_->HasFlag(wxCLOSE_BOX);
    s.always_on_top = frame_->HasFlag(wxSTAY_ON_TOP);
    s.maximizable = frame_->HasFlag(wxMAXIMIZE_BOX);
    s.minimizable = frame_->HasFlag(wxMINIMIZE_BOX);
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
      wxDisplay d(i);
      auto g = d.GetGeometry();
      s.monitors.push_back(Monitor{d.GetName().utf8_string(), {g.x, g.y}, {g.width, g.height}, d.GetScaleFactor()});
      if (d.IsPrimary()) s.primary_monitor = static_cast<int>(i);
    }
    s.current_monitor = wxDisplay::GetFromWindow(frame_);
    return s;
  }
  void center() override {
    if (frame_) frame_->Centre();
  }
  void set_position(Point p) override {
    if (frame_) frame_->Move(p.x, p.y);
  }
  void set_inner_size(Size sz) override {
    if (!frame_) return;
    // A fixed-size frame keeps min = max = its size: lift both, resize, pin again.
    const bool fixed = !frame_->HasFlag(wxRESIZE_BORDER);
    if (fixed) frame_->SetSizeHints(wxDefaultSize, wxDefaultSize);
    frame_->SetClientSize(sz.width, sz.height);
    if (fixed) {
      frame_->SetMinClientSize(wxSize(sz.width, sz.height));
      frame_->SetMaxClientSize(wxSize(sz.width, sz.height));
    }
  }
  void toggle_maximize() override {
    if (frame_) frame_->Maximize(!frame_->IsMaximized());
  }

 private:
  std::string label_;
  wxFrame* frame_;
  wxWebView* view_;
};

class WxHost : public Host {
 public:
  WxHost(std::string product, WindowIcon icon)
      : main_id_(std::this_thread::get_id()), product_(product), dialogs_(std::move(product)), icon_(icon) {}

  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }
  Dialogs& dialogs() override { return dialogs_; }
  void exit(int code) override {
    exit_code_.store(code);
    post_to_main([] { wxTheApp->ExitMainLoop(); });
  }
  int exit_code() const { return exit_code_.load(); }

  std::optional<std::string> create_window(const WindowConfig& c, std::shared_ptr<WindowBridge> bridge,
                                           std::shared_ptr<Window>& out) override {
    long style = wxDEFAULT_FRAME_STYLE;
    if (!c.resizable) style &= ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    auto* frame = new wxFrame(nullptr, wxID_ANY, from_utf8(c.title), wxDefaultPosition, wxDefaultSize, style);
    wxImage image(WindowIcon::width, WindowIcon::height, false);
    image.InitAlpha();
    for (int y = 0; y < WindowIcon::height; ++y)
      for (int x = 0; x < WindowIcon::width; ++x) {
        const auto* px = &icon_.rgba[static_cast<std::size_t>((y * WindowIcon::width + x) * 4)];
        image.SetRGB(x, y, px[0], px[1], px[2]);
        image.SetAlpha(x, y, px[3]);
      }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    frame->SetIcon(icon);

    wxWebView* view = wxWebView::New(frame, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, engine_backend());
    if (!view) {
      frame->Destroy();
      return "the web view could not be created";
    }
    if (!view->AddScriptMessageHandler("qvl")) {
      frame->Destroy();
      return "the web view has no script message handler";
    }
    // Before the page's own scripts, on every load: without compositing no
    // backdrop blur is drawn, and the page makes its glass opaque.
    if (paints_without_compositing() &&
        !view->AddUserScript("document.documentElement.dataset.rendering = 'software';"))
      runtime::log_error("shell", "the page cannot be told that it renders without compositing");
    auto open_external = [](const std::string& url) {
      runtime::spawn_detached(
          async_runtime().executor(),
          [](std::string u) -> asio::awaitable<void> {
            auto job = [u] { return open_url(u); };
            auto err = co_await runtime::spawn_blocking(async_runtime().blocking(), std::move(job));
            if (err) runtime::log_error("opener", *err);
          }(url),
          "open link");
    };
    bridge->use_origin(page_origin());
    const std::string start = page_origin().start_url(c.url);
    std::weak_ptr<WindowBridge> weak = bridge;
    attach_engine(view, bridge, open_external,
                  [weak, view = wxWeakRef<wxWebView>(view), url = start, product = product_,
                   ends = std::make_shared<PageEnds>()](const std::string& reason, bool can_reload) {
                    runtime::log_line("shell", "web process ended: " + reason);
                    if (auto b = weak.lock()) b->on_page_gone();
                    if (can_reload && ends->reload_after(std::chrono::steady_clock::now())) {
                      // After the engine's own handling of the end, not inside it; the
                      // window may have been closed by then.
                      post_to_main([view, url] {
                        if (view) view->LoadURL(from_utf8(url));
                      });
                      return;
                    }
                    runtime::log_error("shell", "the page is not loaded again: its web process keeps ending");
                    post_to_main([product] {
                      wxMessageDialog dlg(wxTheApp->GetTopWindow(), from_utf8(page_lost_text), from_utf8(product),
                                          wxOK | wxICON_ERROR);
                      dlg.ShowModal();
                    });
                  });
    view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [weak, view](wxWebViewEvent& e) {
      if (auto b = weak.lock()) b->on_page_message(e.GetString().utf8_string(), current_url(view));
    });
    // The new document says itself when it takes dispatches (its first
    // message): the engine's end of the load came before the page's script
    // had run, and a batch sent then was lost with its events unacknowledged.
    view->Bind(wxEVT_WEBVIEW_NAVIGATED, [weak](wxWebViewEvent&) {
      if (auto b = weak.lock()) b->on_page_loading();
    });
    view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [open_external](wxWebViewEvent& e) {
      const std::string url = e.GetURL().utf8_string();
      if (!page_origin().holds(url) && opener_allows(url)) open_external(url);
    });
    view->Bind(wxEVT_WEBVIEW_ERROR, [](wxWebViewEvent& e) {
      runtime::log_error("shell", runtime::fmt_text("page load failed: {} {}", e.GetURL().utf8_string(),
                                                    e.GetString().utf8_string()));
    });
    frame->Bind(wxEVT_CLOSE_WINDOW, [weak](wxCloseEvent& e) {
      if (auto b = weak.lock()) b->on_closed();
      e.Skip();
    });
    frame->SetClientSize(c.inner_width, c.inner_height);
    if (!c.resizable) {
      frame->SetMinClientSize(wxSize(c.inner_width, c.inner_height));
      frame->SetMaxClientSize(wxSize(c.inner_width, c.inner_height));
    }
    frame->Centre();
    frame->Show();
    view->LoadURL(from_utf8(start));
    out = std::make_shared<WxWindow>(c.label, frame, view);
    return std::nullopt;
  }

 private:
  std::thread::id main_id_;
  std::string product_;
  WxDialogs dialogs_;
  WindowIcon icon_;
  std::atomic<int> exit_code_{0};
};

class ShellApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

}  // namespace qvl::shell::wx

namespace qvl::shell {

void Builder::run(Context context) {
  using namespace qvl::shell::wx;
  prepare_process();
  (void)async_runtime();
  static std::string arg0 = "quelt-vantrel-laser";
  static char* argv[] = {arg0.data(), nullptr};
  int argc = 1;
  wxApp::SetInstance(new ShellApp());
  if (!wxEntryStart(argc, argv)) fatal("running the application failed: the window system could not start");
  wxTheApp->SetAppName(from_utf8(context.config.identifier));
  wxTheApp->SetAppDisplayName(from_utf8(context.config.product_name));
  if (!wxTheApp->CallOnInit()) fatal("running the application failed: the window system did not initialise");
  wxInitAllImageHandlers();
  try {
    prepare_engine();
  } catch (const std::exception& e) {
    fatal(runtime::fmt_text("running the application failed: {}", e.what()));
  }
  auto host = std::make_shared<WxHost>(context.config.product_name, context.icon);
  auto app = build(std::move(context), host);
  // The setup step runs once the loop is up, before anything else it handles.
  post_to_main([app] { app->impl().start(); });
  wxTheApp->OnRun();
  const int code = host->exit_code();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qvl::shell
