// The XEmbed tray probe off X11: GDK on a Broadway display, which has no X server behind it,
// as in a Wayland session without XWayland. The probe must answer no without calling Xlib.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <csignal>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/gtk/tray_backend_choice.hpp"

namespace vt::shell::gtk {
namespace {

// broadwayd on a private runtime folder (its socket is named after it), its HTTP side on a
// Unix socket there, so nothing listens on the network.
class Broadway {
public:
  ~Broadway() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
      close(out_);
    if (!runtime_.empty())
      std::filesystem::remove_all(runtime_);
  }

  bool start(std::string& error) {
    runtime_ = (std::filesystem::temp_directory_path() / "vt-broadway-XXXXXX").string();
    if (mkdtemp(runtime_.data()) == nullptr) {
      runtime_.clear();
      error = "no runtime folder";
      return false;
    }
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    std::string http = runtime_ + "/http.sock";
    gchar* argv[] = {const_cast<gchar*>("broadwayd"), const_cast<gchar*>("-u"), http.data(),
                     const_cast<gchar*>(":5"), nullptr};
    GError* e = nullptr;
    // It ends with the test, also when the test crashes.
    auto die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    auto flags =
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, die_with_parent, nullptr, &pid_,
                                  nullptr, &out_, nullptr, &e)) {
      error = e != nullptr ? e->message : "cannot start broadwayd";
      g_clear_error(&e);
      return false;
    }
    // It says "Listening on ..." first; the read ends if it dies before.
    std::string said;
    char buf[256];
    ssize_t n;
    while (said.find('\n') == std::string::npos && (n = read(out_, buf, sizeof buf)) > 0)
      said.append(buf, static_cast<std::size_t>(n));
    if (said.rfind("Listening on", 0) != 0) {
      error = "broadwayd did not start: " + said;
      return false;
    }
    return true;
  }

private:
  std::string runtime_;
  GPid pid_ = 0;
  int out_ = -1;
};

TEST(GtkOffX11, NoXEmbedTrayOnADisplayThatIsNotX11) {
  if (gdk_display_get_default() != nullptr)
    GTEST_SKIP() << "GTK has a display already; this case runs in a process of its own";
  Broadway broadway;
  std::string error;
  ASSERT_TRUE(broadway.start(error)) << error;
  gdk_set_allowed_backends("broadway");
  setenv("BROADWAY_DISPLAY", ":5", 1);
  // It announces itself a moment before it takes clients.
  bool opened = false;
  for (int i = 0; i < 500 && !(opened = gtk_init_check(nullptr, nullptr)); ++i)
    g_usleep(20000);
  ASSERT_TRUE(opened) << "GTK cannot open the Broadway display";
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  EXPECT_FALSE(xembed_tray_present());
}

} // namespace
} // namespace vt::shell::gtk
