// Support of the window layer's tests: every test program draws on a
// display of its own (testdisplay.h: taken before the first test, given back
// after the last), with the native toolkit started once, and a resource
// library written for the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "afxcmn.h"
#include "afxres.h"
#include "afxtest.h"

namespace vldgui {

// The folder of the test's sample resources (tests/gui/resources).
std::string resourceFolder();

// Loads tests/gui/resources/vdc30enu.rsc as the resource module, and
// destroys every window left at the end of each test.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  HINSTANCE resources_ = nullptr;
};

// Pumps until pred holds or timeoutMs passes; the result of pred.
bool pumpUntil(const std::function<bool()> &pred, int timeoutMs = 3000);

}  // namespace vldgui
