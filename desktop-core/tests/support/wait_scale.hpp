#pragma once
// Waits that only guard a test against a hang (never the product's own bounds) grow with the
// machine: scripts/test sets VANTREL_TEST_WAIT_SCALE from the machine's size and the tree's
// build (a sanitizer tree is slower). Shell runners read the same variable.

#include <chrono>
#include <cstdlib>
#include <string>

namespace vt::test {

inline double wait_scale() {
  static const double scale = [] {
    const char* v = std::getenv("VANTREL_TEST_WAIT_SCALE");
    if (v == nullptr) {
      return 1.0;
    }
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    return (end != v && d >= 1.0) ? d : 1.0;
  }();
  return scale;
}

// A hang guard of `base`, stretched by the runner's factor.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> base) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base);
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(ms.count()) * wait_scale()));
}

} // namespace vt::test
