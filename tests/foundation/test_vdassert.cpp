// The assertions of the base layer: a failed check names the expression,
// file and line, and stops the program where the misuse happened.

#include "vdassert.h"

#include <gtest/gtest.h>

namespace {

int g_reached = 0;

void checked(int value) {
  VD_CHECK(value > 0);
  ++g_reached;
}

void asserted(int value) {
  VD_ASSERT(value > 0);
  ++g_reached;
}

TEST(VdAssert, AFailedCheckStopsWithTheExpressionAndThePlace) {
  g_reached = 0;
  checked(1);
  asserted(1);
  EXPECT_EQ(g_reached, 2) << "a check that holds goes on";
  EXPECT_DEATH(checked(0), "Assertion failed: value > 0, file .*test_vdassert.cpp, line [0-9]+");
#ifdef NDEBUG
  // A release build reports the assertion and goes on.
  asserted(0);
  EXPECT_EQ(g_reached, 3);
#else
  EXPECT_DEATH(asserted(0), "Assertion failed: value > 0");
#endif
}

} // namespace
