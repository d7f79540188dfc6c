// Pictures of the dialogs of these tests: a wait for the window system and
// the place the pictures go.
#pragma once

#include "app_support.h"

#include <functional>
#include <string>

namespace optguitest {

// Gives the loop back a number of times, sleeping a little each time, so
// that what a window painted meanwhile reaches the screen; then runs next.
void afterPainting(vldguitest::Script s, std::function<void()> next, int ticks = 15);

// VLDGUI_SHOTS when set (a path prefix), else fallback.
std::string shotPrefix(const std::string &fallback);

}  // namespace optguitest
