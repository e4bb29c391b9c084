#pragma once
// The desktop backend this build runs on: GTK 3 with WebKitGTK (shell/gtk).

#include <memory>

#include "shell/builder.hpp"
#include "util/result.hpp"

namespace vt::shell {

Result<std::unique_ptr<Builder>> make_platform_builder();

} // namespace vt::shell
