// The platform layer as the client includes it: Win32 types, errors and the
// services implemented so far.
#pragma once

#include "drivetable.h"
#include "platsettings.h"
#include "winbase.h"
#include "winerr.h"
#include "winmem.h"
#include "winproc.h"
#include "wintypes.h"
