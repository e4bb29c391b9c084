#pragma once
// The "ipc" URI scheme: pages call `POST ipc://localhost/<command>`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt::shell::gtk {

class GtkApp;

// The largest request body the scheme reads. The biggest arguments a front end sends are a
// profile's avatar as base64, a plugin's credentials and the pending list handed to the tray,
// each a few MiB at the very most; 16 MiB leaves room for all of them. A larger body is
// answered with 413 and never kept.
inline constexpr std::size_t kMaxIpcBodyBytes = std::size_t{16} * 1024 * 1024;

// The error text of an admitted call without the app's body token (ipc_body_script): its body
// is not read.
std::string body_without_token_text();

// Registers the scheme on the app's web context; call before the first page loads.
void register_ipc_scheme(GtkApp& app);

// The command name of an IPC address: the percent-decoded path after "ipc://localhost/",
// without query or fragment. Nothing for another address, an empty name, or a path that
// does not decode.
std::optional<std::string> command_of_ipc_uri(std::string_view uri);

// Whether a Content-Type names raw bytes ("application/octet-stream", any parameters and
// letter case).
bool is_octet_stream(std::string_view content_type);

} // namespace vt::shell::gtk
