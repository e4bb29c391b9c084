// The GTK backend's builder: opens the display, builds the context's windows, runs the
// set-up hook and then the GTK main loop, all on the calling (main) thread.

#include <utility>

#include <gtk/gtk.h>

#include "config/app_context.hpp"
#include "shell/gtk/display_backend.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace vt::shell::gtk {

namespace {

class GtkBuilder final : public Builder {
public:
  GtkBuilder() : states_(std::make_shared<ManagedStates>()) {}

  Builder &add_opener() override {
    options_.opener = true;
    return *this;
  }
  Builder &add_notification() override {
    options_.notification = true;
    return *this;
  }
  Builder &setup(SetupHook hook) override {
    setup_ = std::move(hook);
    return *this;
  }
  Builder &invoke_handler(InvokeHandler handler) override {
    handler_ = std::move(handler);
    return *this;
  }

  Result<int> run(config::AppContext &&context) override {
    const bool x11_asked = prefer_x11_under_wayland();
    if (!gtk_init_check(nullptr, nullptr))
      return err(std::string("cannot open the display"));
    report_x11_not_opened(x11_asked);
    auto app = std::make_shared<GtkApp>(std::move(context), states_, options_);
    Status started = app->start(handler_);
    if (started)
      started = app->create_configured_windows();
    if (!started) {
      app->shutdown();
      return err(std::move(started).error());
    }
    // The set-up hook runs from the loop once it is running, after the engine has been
    // given the first page to load.
    Status setup_result;
    struct SetupCall {
      GtkApp *app;
      SetupHook *hook;
      Status *result;
    } call{app.get(), &setup_, &setup_result};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto *c = static_cast<SetupCall *>(data);
          if (*c->hook) {
            *c->result = (*c->hook)(*c->app);
            if (!*c->result)
              c->app->exit(1);
          }
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    int code = app->run_loop();
    app->shutdown();
    if (!setup_result)
      return err(std::move(setup_result).error());
    return code;
  }

protected:
  ManagedStates &managed_states() override { return *states_; }

private:
  std::shared_ptr<ManagedStates> states_;
  GtkApp::Options options_;
  SetupHook setup_;
  InvokeHandler handler_;
};

} // namespace

std::unique_ptr<Builder> make_gtk_builder() { return std::make_unique<GtkBuilder>(); }

} // namespace vt::shell::gtk
