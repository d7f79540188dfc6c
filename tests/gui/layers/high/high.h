// A header of the higher folder.
#pragma once
