#pragma once
// The command table: one row per command body that exists (see command_table.cpp).

#include <span>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace vt::app {

std::span<const Command> command_table();

// The row whose name equals `name` byte for byte, or nullptr.
const Command *find_command(std::string_view name);

// The two tray values the dispatcher stores itself.
void tray_set_pending_count(std::uint32_t count);
void tray_set_quiet_after_approve(std::uint32_t minutes);

} // namespace vt::app
