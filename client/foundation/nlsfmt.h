// The grammar of stored message texts, shared by the message reader, the
// formatter and the event-record builder: one printf conversion at a time,
// parsed and checked before any argument is taken for it. Only conversions
// whose argument type is known are accepted ("%n" and unknown letters are
// not), and widths and precisions stay within the work buffer.
#pragma once

#include <cstdarg>
#include <cstddef>

struct NlConv {
  char conv;        // d i o u x X c s p e E f g G, or '%' for a literal percent
  char length[3];   // "", "h", "hh", "l", "ll"
  int stars;        // "*" widths and precisions, each one int argument
  size_t specLen;   // bytes of the conversion from its '%'
};

enum NlArgKind { NL_ARG_NONE, NL_ARG_INT, NL_ARG_UINT, NL_ARG_LONG, NL_ARG_ULONG,
                 NL_ARG_LLONG, NL_ARG_ULLONG, NL_ARG_DOUBLE, NL_ARG_STRING, NL_ARG_POINTER };

// Parses the conversion starting at p (which points at '%'), at most end - p
// bytes. Returns false when it is not one the formatter takes.
bool nlParseConv(const char *p, const char *end, NlConv *out);
NlArgKind nlConvArgKind(const NlConv &c);

// Formats one checked conversion (spec is its text, NUL-terminated) taking
// its star and value arguments from the list; appends to out at *pos within
// size, always leaving a terminator. Returns false only on a formatting
// failure of the runtime.
bool nlFormatConv(const NlConv &c, const char *spec, va_list *args, char *out, size_t size,
                  size_t *pos);
