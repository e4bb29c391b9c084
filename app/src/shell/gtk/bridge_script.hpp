#pragma once
// The script given to every page at document start (top frame only), and the code the shell
// evaluates in a page to hand it an event.

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::shell::gtk {

// Defines window.__VANTREL_IPC__ with invoke(cmd, args) and listen(event, handler).
std::string_view bridge_script();

// JavaScript that hands one event to the page's handler `handler`. `event_json` and
// `payload_json` are JSON texts (the event name as a JSON string, the payload compact).
std::string event_delivery_script(std::uint32_t handler, std::string_view event_json,
                                  std::uint32_t listener_id, std::string_view payload_json);

} // namespace vt::shell::gtk
