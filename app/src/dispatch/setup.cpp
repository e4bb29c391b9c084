#include "dispatch/setup.hpp"

#include <cstdio>

#include "keychain/command_scope.hpp"
#include "session/session_cache.hpp"
#include "tray/tray_setup.hpp"

namespace vt::app {

Status setup_app(shell::App& app) {
  if (auto tray = tray::setup_tray(app); !tray) {
    std::fprintf(stderr, "vantrel-desktop: tray setup failed (app continues): %s\n",
                 tray.error().c_str());
    std::fflush(stderr);
  }
  // A store that cannot be read leaves the cache not loaded; the commands that need it
  // try again and report the error themselves. One question at most, like a command.
  const keychain::CommandScope store_scope;
  (void)ensure_session_cache();
  return {};
}

} // namespace vt::app
