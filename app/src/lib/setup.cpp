#include "lib/setup.hpp"

#include "lib/session_cache.hpp"

namespace vt::app {

Status setup_app(shell::App & /*app*/) {
  // A store that cannot be read leaves the cache not loaded; the commands that need it
  // try again and report the error themselves.
  (void)ensure_session_cache();
  return {};
}

} // namespace vt::app
