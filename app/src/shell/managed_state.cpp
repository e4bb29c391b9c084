/*
 * Reports a managed-state misuse and its type name on stderr, then aborts the process.
 */
#include "shell/managed_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace vt::shell {

void managed_state_fatal(const char* what, const char* type_name) {
  std::fprintf(stderr, "%s: %s\n", what, type_name);
  std::abort();
}

} // namespace vt::shell
