// Sanitizer poisoning for the core's own heaps (tracked allocator and memory
// pools). They carve blocks out of larger areas, which hides overruns from
// AddressSanitizer; in sanitizer builds whatever is not handed out is
// poisoned so that an overrun inside our heaps is caught like one on the
// system heap. In other builds every macro is empty.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VLD_SANITIZED)
#ifndef VD_ASAN
#define VD_ASAN 1
#endif
#endif

#ifdef VD_ASAN
#include <sanitizer/asan_interface.h>
#define VD_POISON(addr, size) ASAN_POISON_MEMORY_REGION((addr), (size))
#define VD_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION((addr), (size))
// Code that reads and writes the heaps' own headers inside poisoned areas.
#define VD_NOASAN __attribute__((no_sanitize("address")))
#else
#define VD_POISON(addr, size) ((void)(addr), (void)(size))
#define VD_UNPOISON(addr, size) ((void)(addr), (void)(size))
#define VD_NOASAN
#endif
