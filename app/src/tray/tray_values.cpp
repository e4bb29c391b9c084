/*
 * Turns the pending-request list the front end pushes into at most eight TrayPendingItem records,
 * swaps them into the shared lock-guarded list, and stores the pending count, the quiet minutes
 * and the trimmed origin. pending_item_from builds one record, with a fallback for its members.
 * store_pending_items runs it over the examined elements, sets the count, then replaces the list
 * under its lock. copy_pending_items snapshots the list under that same lock.
 * tray_set_pending_items and tray_set_origin bind the store_ helpers to the process-wide globals.
 */
#include "tray/tray_values.hpp"

#include <utility>

#include "text/text.hpp"

namespace vt::tray {

namespace {

// The largest summary (in UTF-8 bytes) that stands as a label on its own.
constexpr std::size_t kMaxLabelBytes = 79;

const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

std::string string_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  const std::string* s = string_member(v, key);
  return s != nullptr ? *s : std::string(fallback);
}

// The member `first`, or `second` when there is no member `first`; its text when it is a
// string, else `fallback`. A present `first` of another type does not fall through.
std::string first_present(const json::Value& v, std::string_view first, std::string_view second,
                          std::string_view fallback) {
  const json::Value* m = v.find(first);
  // Only absence falls through: with {"plugin":3,"tool":"x"} the result is the fallback, not "x".
  if (m == nullptr)
    m = v.find(second);
  return m != nullptr && m->is_string() ? m->as_string() : std::string(fallback);
}

} // namespace

std::vector<TrayPendingItem> TrayPendingItem::clone_list(const std::vector<TrayPendingItem>& list) {
  return list;
}

std::optional<TrayPendingItem> pending_item_from(const json::Value& element) {
  const std::string* request_id = string_member(element, "request_id");
  // An absent, non-string or empty request_id drops the whole element; one of only spaces is kept,
  // as it is not trimmed.
  if (request_id == nullptr || request_id->empty())
    return std::nullopt;

  // A missing payload is read as a static null value, so the reference below always has something
  // to bind to and outlives the call.
  static const json::Value kNull;
  const json::Value* found = element.find("payload");
  const json::Value& payload = found != nullptr ? *found : kNull;

  TrayPendingItem item;
  item.request_id = *request_id;
  const std::string* summary_member = string_member(payload, "summary");
  std::string_view summary =
      summary_member != nullptr ? text::trim(*summary_member) : std::string_view();
  item.plugin = first_present(payload, "plugin", "tool", "tool");
  item.action = string_or(payload, "action", "action");
  // The bound is inclusive: a trimmed one-line summary of 79 bytes becomes the label, while 80
  // bytes or any newline gives "plugin · action", for example "tool · action" when both members
  // are missing.
  if (!summary.empty() && summary.size() <= kMaxLabelBytes &&
      summary.find('\n') == std::string_view::npos) {
    item.label = std::string(summary);
  } else {
    item.label = item.plugin + " \u00b7 " + item.action;
  }
  item.risk = first_present(payload, "risk_label", "risk_class", "WRITE");
  item.nonce = string_or(payload, "nonce", "");
  item.payload_hash = string_or(element, "payload_hash", "");
  item.host_instance = string_or(element, "host_instance", "");
  // Unlike the members above, which default to strings, profile_id stays nullopt when absent or
  // not a string.
  if (const std::string* profile = string_member(element, "profile_id"))
    item.profile_id = *profile;
  return item;
}

void store_pending_items(PendingItems& list, std::atomic<std::uint64_t>& count,
                         const json::Array& items) {
  std::vector<TrayPendingItem> kept;
  std::size_t examined = 0;
  for (const json::Value& element : items) {
    // Skipped elements count too: eight unusable elements followed by a valid ninth leave the list
    // empty.
    if (examined++ == kTrayMaxItems)
      break;
    if (auto item = pending_item_from(element))
      kept.push_back(std::move(*item));
  }
  // The count goes first, before the list lock is taken.
  count.store(kept.size(), std::memory_order_relaxed);
  auto guard = list.lock();
  // On a poisoned lock the old list stays while the count already holds the new size.
  if (!guard.poisoned())
    *guard = std::move(kept);
}

void tray_set_pending_items(json::Array items) {
  store_pending_items(TRAY_PENDING_ITEMS, TRAY_PENDING_COUNT, items);
}

void store_origin(TrayOrigin& slot, std::string_view origin) {
  auto guard = slot.lock();
  if (guard.poisoned())
    return;
  *guard = std::string(text::trim(origin));
}

void tray_set_pending_count(std::uint32_t count) {
  // store_pending_items writes this same counter, so whichever call runs last decides the tooltip
  // number.
  TRAY_PENDING_COUNT.store(count, std::memory_order_relaxed);
}

void tray_set_quiet_after_approve(std::uint32_t minutes) {
  TRAY_QUIET_AFTER_APPROVE_MINUTES.store(minutes, std::memory_order_relaxed);
}

void tray_set_origin(std::string origin) { store_origin(TRAY_ORIGIN, origin); }

std::vector<TrayPendingItem> copy_pending_items(PendingItems& list) {
  auto guard = list.lock();
  if (guard.poisoned())
    return {};
  return TrayPendingItem::clone_list(*guard);
}

} // namespace vt::tray
