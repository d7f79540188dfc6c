// The four front-end hooks that the client core calls by name. Each program
// links one body per hook; the core relies only on the contracts below.
#pragma once

// Called inside long loops and waits so that a graphical front end can keep
// its windows alive. force: 0 = not forced. Must return promptly and never
// call back into the trace, the message layer, the communication object or a
// directory listing in progress.
void psYield(int force = 0);

// A hook that must exist but has nothing to do: ignores its arguments and
// returns 0.
int psStubZero(...);

// Returns 1 (yes), with no effect.
int psStubOne(...);

// Asks the user for what a kind needs; record points at a zeroed 51-byte
// record whose leading fields depend on the kind. Results: 0 supplied, 101 cancelled,
// 137 a password is needed and none can be entered, 173 input failed. The
// body belongs to each front end.
int psUiCallback(int kind, void *record);
