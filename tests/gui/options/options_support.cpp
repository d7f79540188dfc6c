/*
 * Spreads a wait over robot steps that sleep 20 ms each, so 15 ticks take at least 300 ms, and
 * takes the picture prefix from the environment.
 */
#include "options_support.h"

#include <cstdlib>
#include <unistd.h>

namespace optguitest {

void afterPainting(vldguitest::Script s, std::function<void()> next, int ticks) {
  s.robot->Then([s, next, ticks]() {
    if (ticks == 0) return next();
    usleep(20000);
    afterPainting(s, next, ticks - 1);
  });
}

std::string shotPrefix(const std::string &fallback) {
  const char *prefix = std::getenv("VLDGUI_SHOTS");
  return prefix ? prefix : fallback;
}

}  // namespace optguitest
