// The platform services' view of the option values. The options object is
// not part of the core yet: until it is, the view is one process-wide record
// with the options' defaults, which the front end (and tests) set.

#include "psoptview.h"

#include "vdrc.h"

namespace {
PsOptionView g_view;
}

PsOptionView *psOptions() { return &g_view; }

int psOptGetClientType(int *clientType) {
  if (!clientType) return RC_INVALID_PARM;
  if (!g_view.clientTypeKnown) return RC_INVALID_PARM;
  *clientType = g_view.clientType;
  return RC_OK;
}
