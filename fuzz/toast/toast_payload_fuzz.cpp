// The toast payload the page sends, as arbitrary JSON: its reader never crashes, and an
// accepted payload is written back, stored, read out and sent to the toast window as the
// same payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "approval_toast/toast_commands.hpp"
#include "approval_toast/toast_state.hpp"
#include "fuzz_check.hpp"
#include "shell/headless/headless_shell.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using vt::fuzz::check;
  using vt::toast::ApprovalToastPayload;
  auto v = vt::json::parse(vt::fuzz::as_text(data, size));
  // Only valid JSON reaches the payload reader, so a parse failure is not a broken property.
  if (!v)
    return 0;
  // The payload is read from the parsed value, not from the raw bytes.
  auto payload = ApprovalToastPayload::deserialize(*v);
  if (!payload) {
    check(!payload.error().empty(), "a refused payload has an error text");
    return 0;
  }
  std::string text;
  // text starts empty, so after serialize it holds only this payload's JSON.
  payload->serialize(text);
  auto back = vt::json::parse(text);
  check(back.ok(), "the written payload is JSON", text);
  auto again = ApprovalToastPayload::deserialize(*back);
  check(again.ok() && *again == *payload, "the written payload reads back the same", text);
  check(payload->clone() == *payload, "a copy is the same payload");

  // A fresh headless application per input keeps its event record to this input's events.
  auto app = vt::shell::headless::HeadlessApp::create();
  vt::toast::ApprovalToastState state;
  // show gets its own clone, leaving payload intact for the comparisons that follow.
  check(vt::toast::approval_toast_show(*app, state, payload->clone()).ok(), "the toast shows");
  auto stored = vt::toast::approval_toast_get(state);
  check(stored.ok() && stored->has_value() && **stored == *payload, "the stored payload is kept");
  bool sent = false;
  // Every approval-toast-payload event is checked, and at least one must have been sent.
  for (const auto &e : app->events()) {
    if (e.event != "approval-toast-payload")
      continue;
    auto shown = ApprovalToastPayload::deserialize(e.payload);
    check(shown.ok() && *shown == *payload, "the toast window gets the same payload");
    sent = true;
  }
  check(sent, "the payload is sent to the toast window");
  vt::toast::approval_toast_hide(*app, state);
  // After hiding, reading the state still succeeds but holds no payload.
  auto cleared = vt::toast::approval_toast_get(state);
  check(cleared.ok() && !cleared->has_value(), "hiding clears the payload");
  return 0;
}
