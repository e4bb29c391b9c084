#include "lib/setup.hpp"

namespace vt::app {

Status setup_app(shell::App & /*app*/) { return {}; }

} // namespace vt::app
