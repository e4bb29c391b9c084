#pragma once
// Process-wide tray values the front end pushes and the tray reads. They exist from process
// start whether or not a tray icon could be made. The two words are plain atomic loads and
// stores; the list and the origin each sit behind a lock held only to swap or copy them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/poison_mutex.hpp"
#include "json/value.hpp"

namespace vt::tray {

// The tray's own copy of one pending request.
struct TrayPendingItem {
  std::string request_id;
  std::string payload_hash;
  std::string host_instance;
  std::string label;
  std::string risk;
  std::string nonce;
  std::string plugin;
  std::string action;
  std::optional<std::string> profile_id;

  static std::vector<TrayPendingItem> clone_list(const std::vector<TrayPendingItem>& list);
  friend bool operator==(const TrayPendingItem&, const TrayPendingItem&) = default;
};

using PendingItems = PoisonMutex<std::vector<TrayPendingItem>>;
using TrayOrigin = PoisonMutex<std::optional<std::string>>;

// At most this many records are kept (and elements examined).
inline constexpr std::size_t kTrayMaxItems = 8;

// The number of pending approvals shown in the tooltip.
// NOLINTNEXTLINE(readability-identifier-naming)
inline std::atomic<std::uint64_t> TRAY_PENDING_COUNT{0};

// The quiet minutes an approval chosen in the tray menu carries.
// NOLINTNEXTLINE(readability-identifier-naming)
inline std::atomic<std::uint32_t> TRAY_QUIET_AFTER_APPROVE_MINUTES{0};

// The pending list the menu shows and its actions read.
// NOLINTNEXTLINE(readability-identifier-naming)
inline PendingItems TRAY_PENDING_ITEMS;

// The origin last passed to tray_set_origin, trimmed. Nothing reads it.
// NOLINTNEXTLINE(readability-identifier-naming)
inline TrayOrigin TRAY_ORIGIN;

// The pending count the tooltip shows, and the quiet minutes of the next tray approval.
void tray_set_pending_count(std::uint32_t count);
void tray_set_quiet_after_approve(std::uint32_t minutes);

// Replaces the pending list with the records made from the first 8 elements of `items` and
// stores their number as the pending count. Cannot fail: bad members fall back, unusable
// elements are skipped, and a poisoned list lock drops the new list (the count stays).
void tray_set_pending_items(json::Array items);
void store_pending_items(PendingItems& list, std::atomic<std::uint64_t>& count,
                         const json::Array& items);

// The record one element yields, or nothing when it has no usable "request_id".
std::optional<TrayPendingItem> pending_item_from(const json::Value& element);

// Stores the origin trimmed of white space, also when that leaves nothing; a poisoned lock
// stores nothing.
void tray_set_origin(std::string origin);
void store_origin(TrayOrigin& slot, std::string_view origin);

// A copy of the pending list, or an empty one when its lock is poisoned.
std::vector<TrayPendingItem> copy_pending_items(PendingItems& list = TRAY_PENDING_ITEMS);

} // namespace vt::tray
