#pragma once
// A test that cannot run here says why. In CI (CI=true) it fails, since a
// suite that quietly lost a test still passes; elsewhere it is skipped, and
// ctest counts it as skipped, not passed.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace quorrel::testing {
inline bool in_ci() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}
} // namespace quorrel::testing

#define QUORREL_CANNOT_RUN(why)                                                                    \
  do {                                                                                             \
    if (::quorrel::testing::in_ci()) {                                                             \
      GTEST_FAIL() << "cannot run in CI: " << why;                                                 \
    } else {                                                                                       \
      GTEST_SKIP() << why;                                                                         \
    }                                                                                              \
  } while (false)
