// A header of a folder that includes one of the folder beside it.
#pragma once

#include "left.h"
