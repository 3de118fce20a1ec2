#include "shell/builder.hpp"

#include "shell/detail/app_impl.hpp"
#include "shell/detail/fatal.hpp"
#include "runtime/text.hpp"
#include "shell/async_runtime.hpp"

namespace qvl::shell {

struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::function<bool(App&, InvokeRequest&)> invoke_handler;
  bool invoke_takes_packed_bytes = false;
  std::function<void(App&)> setup;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin p) & {
  parts_->plugins.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(App&, InvokeRequest&)> handler, bool takes_packed_bytes) & {
  parts_->invoke_handler = std::move(handler);
  parts_->invoke_takes_packed_bytes = takes_packed_bytes;
  return *this;
}

Builder& Builder::setup(std::function<void(App&)> fn) & {
  parts_->setup = std::move(fn);
  return *this;
}

std::shared_ptr<App> Builder::build(Context context, std::shared_ptr<Host> host) {
  (void)async_runtime();  // fatal when the process entry did not set it
  for (std::size_t i = 0; i < parts_->plugins.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (parts_->plugins[i].name == parts_->plugins[j].name &&
          parts_->plugins[i].shell_area == parts_->plugins[j].shell_area)
        fatal(runtime::fmt_text("a plug-in named {} is already registered", parts_->plugins[i].name));
  auto app = std::make_shared<App>(std::make_unique<App::Impl>(std::move(context), std::move(host),
                                                               std::move(parts_->plugins),
                                                               std::move(parts_->invoke_handler),
                                                               std::move(parts_->setup)));
  app->impl().invoke_takes_packed_bytes = parts_->invoke_takes_packed_bytes;
  for (auto& p : app->impl().plugins)
    if (p.setup) p.setup(*app);
  return app;
}

}  // namespace qvl::shell
