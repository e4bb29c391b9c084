#pragma once
// The command table: one row per command body that exists (see command_table.cpp).

#include <span>
#include <string_view>

#include "dispatch/dispatcher.hpp"

namespace vt::app {

std::span<const Command> command_table();

// The row whose name equals `name` byte for byte, or nullptr.
const Command* find_command(std::string_view name);

} // namespace vt::app
