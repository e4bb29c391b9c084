#pragma once
// The "ipc" URI scheme: pages call `POST ipc://localhost/<command>`.

#include <optional>
#include <string>
#include <string_view>

namespace vt::shell::gtk {

class GtkApp;

// Registers the scheme on the app's web context; call before the first page loads.
void register_ipc_scheme(GtkApp &app);

// The command name of an IPC address: the percent-decoded path after "ipc://localhost/",
// without query or fragment. Nothing for another address, an empty name, or a path that
// does not decode.
std::optional<std::string> command_of_ipc_uri(std::string_view uri);

// Whether a Content-Type names raw bytes ("application/octet-stream", any parameters and
// letter case).
bool is_octet_stream(std::string_view content_type);

} // namespace vt::shell::gtk
