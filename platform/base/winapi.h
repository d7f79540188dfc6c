// The platform layer as the client includes it: Win32 types, errors and the
// services implemented so far.
#pragma once

#include "codepage.h"
#include "console.h"
#include "drivetable.h"
#include "platproc.h"
#include "platsettings.h"
#include "winacl.h"
#include "winbase.h"
#include "winevt.h"
#include "winerr.h"
#include "winfile.h"
#include "winhandle.h"
#include "winlib.h"
#include "winmem.h"
#include "winmpr.h"
#include "winproc.h"
#include "winreg.h"
#include "winsec.h"
#include "wintypes.h"
#include "winvol.h"
