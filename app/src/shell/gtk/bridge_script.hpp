#pragma once
// The scripts given to pages at document start, and the code the shell evaluates in a page to
// hand it an event.

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::shell::gtk {

// Defines window.__VANTREL_IPC__ with invoke(cmd, args) and listen(event, handler). Top frame
// only.
std::string_view bridge_script();

// The request header that carries the app's body token.
inline constexpr std::string_view kBodyTokenHeader = "Vantrel-Body-Token";

// For every frame of `local_origin` (the front-end address's origin), on ipc:// addresses:
// fetch() and XMLHttpRequest send `token` in kBodyTokenHeader, and their body as text or bytes:
// fetch() sends a Blob, FormData or stream body as the bytes it holds and refuses a FormData
// holding a Blob; XMLHttpRequest refuses both, with a TypeError. The engine cannot read these
// bodies itself on an IPC request, so the shell reads none without the token.
std::string ipc_body_script(std::string_view local_origin, std::string_view token);

// JavaScript that hands one event to the page's handler `handler`. `event_json` and
// `payload_json` are JSON texts (the event name as a JSON string, the payload compact).
std::string event_delivery_script(std::uint32_t handler, std::string_view event_json,
                                  std::uint32_t listener_id, std::string_view payload_json);

} // namespace vt::shell::gtk
