// A header of the lower folder that includes one of the higher folder.
#pragma once

#include "high.h"
