// The page's pending list handed to the tray, as arbitrary JSON: the tray keeps at most
// eight usable records, its count matches them, the menu and tooltip texts are UTF-8 of the
// documented lengths, and choosing approve or deny on any entry sends a "tray-verdict" whose
// payload is JSON naming that entry's request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "shell/headless/headless_shell.hpp"
#include "text/text.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_values.hpp"
#include "json/reader.hpp"

namespace {

using vt::fuzz::check;
using vt::shell::MenuItem;

void check_texts(const MenuItem &item) {
  check(vt::text::is_valid_utf8(item.id) && vt::text::is_valid_utf8(item.text),
        "menu texts are UTF-8", item.text);
  for (const auto &child : item.children)
    check_texts(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  auto v = vt::json::parse(vt::fuzz::as_text(data, size));
  if (!v)
    return 0;
  vt::json::Array items = v->is_array() ? v->as_array() : vt::json::Array{*v};
  vt::tray::tray_set_pending_items(items);

  const auto kept = vt::tray::copy_pending_items();
  check(kept.size() <= vt::tray::kTrayMaxItems, "at most eight records are kept");
  check(vt::tray::TRAY_PENDING_COUNT.load() == kept.size(), "the count is the records kept");
  check(vt::text::is_valid_utf8(vt::tray::tray_tooltip_text()), "the tooltip is UTF-8");
  for (const auto &item : kept) {
    check(!item.request_id.empty(), "every record has a request id");
    const auto t = vt::tray::tray_menu_texts(item);
    check(vt::text::char_count(t.title) <= 40, "a title has at most 40 characters", t.title);
    check(vt::text::char_count(t.detail) <= 48, "a detail has at most 48 characters", t.detail);
  }

  auto app = vt::shell::headless::HeadlessApp::create();
  auto bound = vt::tray::build_bound_tray_menu(*app, kept);
  check(bound.ok(), "the menu is built");
  for (const auto &item : bound->menu.items)
    check_texts(item);
  vt::tray::set_shown_requests(bound->shown_requests);

  for (std::size_t i = 0; i < bound->shown_requests.size(); ++i) {
    for (const char *choice : {"approve:", "deny:"}) {
      const std::size_t before = app->events().size();
      vt::tray::handle_tray_menu_event(*app, choice + std::to_string(i));
      const auto events = app->events();
      check(events.size() == before + 1, "a choice sends one event");
      const auto &e = events.back();
      check(e.event == "tray-verdict" && e.payload.is_object(), "the event is a tray verdict");
      const auto *id = e.payload.find("requestId");
      check(id != nullptr && id->is_string() && id->as_string() == kept[i].request_id,
            "the verdict names the entry's request");
    }
  }
  return 0;
}
