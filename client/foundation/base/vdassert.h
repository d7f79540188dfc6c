// Assertions of the invariants the code relies on, checked where a misuse
// happens instead of where it would surface several layers up. A failed one
// writes the expression, file and line to standard error and to the trace.
// VD_ASSERT then stops a debug build there and lets a release build go on;
// VD_CHECK stops every build, for states the code cannot go on from safely
// (a piece of a dead memory pool would be memory nobody owns).
#pragma once

// Reports a failed assertion and returns.
void vdAssertReport(const char *expr, const char *file, int line);
// Reports a failed assertion and stops the program.
[[noreturn]] void vdAssertStop(const char *expr, const char *file, int line);

#define VD_CHECK(cond) ((cond) ? static_cast<void>(0) : vdAssertStop(#cond, __FILE__, __LINE__))
#ifdef NDEBUG
#define VD_ASSERT(cond) ((cond) ? static_cast<void>(0) : vdAssertReport(#cond, __FILE__, __LINE__))
#else
#define VD_ASSERT(cond) VD_CHECK(cond)
#endif
