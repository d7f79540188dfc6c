// Copying a C string into a fixed-size text field.
#pragma once

#include <cstddef>

// Copies src into the field dst of size bytes: at most size - 1 characters,
// the rest of the field filled with zeros, so the field always ends in a
// terminator and a longer text is cut, never written past the field. A
// null src copies as an empty text; a field of size 0 is left alone.
// Returns dst.
char *copyText(char *dst, size_t size, const char *src);
