// The native tests' tally: each check counts as passed or failed (a failure
// is printed at once), and finish() prints the closing "N passed, M failed"
// line and gives main() its exit code. Pure C++, no Python.
#pragma once

#include "core/common/refusal.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace trekora::testing {

inline int passed = 0;
inline int failed = 0;

inline void check(bool ok, std::string_view what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    // stdout, so that a failure stays in order with what the test printed.
    std::printf("FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
  }
}

inline void check_near(double got, double want, double tolerance, std::string_view what) {
  const bool ok = std::fabs(got - want) <= tolerance;
  if (!ok) std::printf("  got %.17g, want %.17g\n", got, want);
  check(ok, what);
}

// `got` is an optional error text: `expected` names the text it must have,
// nullptr that there must be none.
inline void check_error(const std::optional<std::string>& got, const char* expected, std::string_view what) {
  const bool ok = expected == nullptr ? !got.has_value() : got.has_value() && *got == expected;
  check(ok, std::string(what) + " (got " + (got ? "\"" + *got + "\"" : std::string("no error")) + ")");
}

// The same for a core answer: `expected` the text of its refusal, nullptr
// that it must succeed.
inline void check_error(const common::Status& got, const char* expected, std::string_view what) {
  check_error(got.ok() ? std::nullopt : std::optional<std::string>(got.message()), expected, what);
}
template <class T>
void check_error(const common::Result<T>& got, const char* expected, std::string_view what) {
  check_error(got.ok() ? std::nullopt : std::optional<std::string>(got.refusal().message), expected, what);
}

// Whether `action` throws an exception of type `E`.
template <class E, class Action>
bool throws(Action&& action) {
  try {
    action();
  } catch (const E&) {
    return true;
  }
  return false;
}

inline int finish() {
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace trekora::testing
