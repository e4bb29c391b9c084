#pragma once
// Process-wide tray values the front end pushes and the tray reads. Single atomic words,
// written with one plain store each and read with a plain load; no lock.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vt::tray {

// The number of pending approvals shown in the tooltip (machine-word width).
// NOLINTNEXTLINE(readability-identifier-naming)
inline std::atomic<std::size_t> TRAY_PENDING_COUNT{0};

// The quiet minutes an approval chosen in the tray menu carries.
// NOLINTNEXTLINE(readability-identifier-naming)
inline std::atomic<std::uint32_t> TRAY_QUIET_AFTER_APPROVE_MINUTES{0};

} // namespace vt::tray
