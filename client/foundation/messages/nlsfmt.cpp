// Checked printf conversions for message texts read from the repository.
// Each conversion is parsed on its own and formatted with the one argument
// type it declares, so a text from a file never drives the runtime's
// formatter beyond what it was checked for. Never writes past the caller's
// buffer.

#include "nlsfmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr long kMaxWidth = 3584;  // no width or precision beyond the work buffer

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a width or precision: digits (bounded) or one '*'.
bool readField(const char *&p, const char *end, int *stars) {
  if (p < end && *p == '*') {
    ++*stars;
    ++p;
    return true;
  }
  long v = 0;
  while (p < end && isDigit(*p)) {
    v = v * 10 + (*p - '0');
    if (v > kMaxWidth) return false;
    ++p;
  }
  return true;
}

template <typename T>
int formatValue(char *buf, size_t n, const char *spec, int stars, const int *st, T value) {
  switch (stars) {
  case 0: return std::snprintf(buf, n, spec, value);
  case 1: return std::snprintf(buf, n, spec, st[0], value);
  default: return std::snprintf(buf, n, spec, st[0], st[1], value);
  }
}

// A text conversion with a width and nothing else ("%17s", "%-20s"): its
// width and side.
bool paddedText(const char *spec, long *width, bool *left) {
  const char *p = spec + 1;
  *left = *p == '-';
  if (*left) ++p;
  if (!isDigit(*p) || *p == '0') return false;
  long w = 0;
  while (isDigit(*p)) w = w * 10 + (*p++ - '0');
  if (p[0] != 's' || p[1] != '\0' || w > kMaxWidth) return false;
  *width = w;
  return true;
}

void appendSpaces(size_t n, char *out, size_t size, size_t *pos) {
  static constexpr char kSpaces[] = "                                                                ";
  while (n > 0) {
    const size_t k = std::min(n, sizeof kSpaces - 1);
    nlAppendText(kSpaces, k, out, size, pos);
    n -= k;
  }
}

} // namespace

void nlAppendText(const char *text, size_t n, char *out, size_t size, size_t *pos) {
  if (size == 0) return;
  size_t room = size - 1 - *pos;
  if (n > room) n = room;
  std::memcpy(out + *pos, text, n);
  *pos += n;
  out[*pos] = '\0';
}

bool nlParseConv(const char *p, const char *end, NlConv *out) {
  const char *start = p;
  if (p >= end || *p != '%') return false;
  ++p;
  *out = NlConv{};
  if (p < end && *p == '%') {
    out->conv = '%';
    out->specLen = 2;
    return true;
  }
  while (p < end && std::strchr("-+ #0", *p) && *p) ++p;
  if (!readField(p, end, &out->stars)) return false;
  if (p < end && *p == '.') {
    ++p;
    if (!readField(p, end, &out->stars)) return false;
  }
  size_t ln = 0;
  while (p < end && (*p == 'h' || *p == 'l') && ln < 2) {
    out->length[ln++] = *p;
    ++p;
  }
  out->length[ln] = '\0';
  if (ln == 2 && out->length[0] != out->length[1]) return false;
  if (p >= end || !*p || !std::strchr("diouxXcspeEfgG", *p)) return false;
  out->conv = *p++;
  // Length modifiers belong to the integer conversions only.
  // ("%lf" is the same as "%f"; nothing else takes one.)
  bool lfloat = std::strcmp(out->length, "l") == 0 && std::strchr("eEfgG", out->conv);
  if (ln && !lfloat && !std::strchr("diouxX", out->conv)) return false;
  out->specLen = static_cast<size_t>(p - start);
  return true;
}

NlArgKind nlConvArgKind(const NlConv &c) {
  bool isLong = std::strcmp(c.length, "l") == 0;
  bool isLLong = std::strcmp(c.length, "ll") == 0;
  switch (c.conv) {
  case 'd': case 'i':
    return isLLong ? NL_ARG_LLONG : isLong ? NL_ARG_LONG : NL_ARG_INT;
  case 'o': case 'u': case 'x': case 'X':
    return isLLong ? NL_ARG_ULLONG : isLong ? NL_ARG_ULONG : NL_ARG_UINT;
  case 'c': return NL_ARG_INT;
  case 's': return NL_ARG_STRING;
  case 'p': return NL_ARG_POINTER;
  case 'e': case 'E': case 'f': case 'g': case 'G': return NL_ARG_DOUBLE;
  default: return NL_ARG_NONE;
  }
}

bool NlArraySource::take(NlArgKind want, NlArg *out) {
  if (pos_ >= count_) return false;
  const NlArg &a = args_[pos_];
  bool wantInt = want >= NL_ARG_INT && want <= NL_ARG_ULLONG;
  bool haveInt = a.kind >= NL_ARG_INT && a.kind <= NL_ARG_ULLONG;
  bool fits = (wantInt && haveInt) || want == a.kind ||
              (want == NL_ARG_POINTER && a.kind == NL_ARG_STRING);
  if (!fits) return false;
  *out = a;
  ++pos_;
  return true;
}

bool NlVaSource::take(NlArgKind want, NlArg *out) {
  out->kind = want;
  switch (want) {
  case NL_ARG_INT: out->i = va_arg(*args_, int); break;
  case NL_ARG_UINT: out->u = va_arg(*args_, unsigned); break;
  case NL_ARG_LONG: out->i = va_arg(*args_, long); break;
  case NL_ARG_ULONG: out->u = va_arg(*args_, unsigned long); break;
  case NL_ARG_LLONG: out->i = va_arg(*args_, long long); break;
  case NL_ARG_ULLONG: out->u = va_arg(*args_, unsigned long long); break;
  case NL_ARG_DOUBLE: out->d = va_arg(*args_, double); break;
  case NL_ARG_STRING: out->s = va_arg(*args_, const char *); break;
  case NL_ARG_POINTER: out->p = va_arg(*args_, const void *); break;
  case NL_ARG_NONE: return false;
  }
  return true;
}

long long nlArgAsSigned(const NlArg &a) {
  return a.kind == NL_ARG_UINT || a.kind == NL_ARG_ULONG || a.kind == NL_ARG_ULLONG
             ? static_cast<long long>(a.u)
             : a.i;
}

const void *nlArgPointer(const NlArg &a) {
  return a.kind == NL_ARG_STRING ? static_cast<const void *>(a.s) : a.p;
}

namespace {
// The most of a text insert that is written (as the formatting of any
// conversion holds it to its work buffer).
constexpr size_t kTextLimit = kMaxWidth + 63;

void appendPlainText(const char *text, char *out, size_t size, size_t *pos) {
  if (!text) text = "(null)";
  nlAppendText(text, strnlen(text, kTextLimit), out, size, pos);
}

void appendPlainText(const NlArg &a, char *out, size_t size, size_t *pos) { appendPlainText(a.s, out, size, pos); }

// A text padded to a width, as the C library pads it within a conversion's
// room: the spaces and the text, cut where that room cuts them.
void appendPaddedText(const char *text, long width, bool left, char *out, size_t size, size_t *pos) {
  if (!text) text = "(null)";
  const size_t len = strnlen(text, kTextLimit);
  const size_t pad = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  if (!left) appendSpaces(pad, out, size, pos);
  nlAppendText(text, left ? len : std::min(len, kTextLimit - pad), out, size, pos);
  if (left) appendSpaces(pad, out, size, pos);
}
} // namespace

bool nlFormatPlainText(NlArgSource &args, char *out, size_t size, size_t *pos) {
  NlArg a;
  if (!args.take(NL_ARG_STRING, &a)) return false;
  appendPlainText(a, out, size, pos);
  return true;
}

bool nlFormatConv(const NlConv &c, const char *spec, NlArgSource &args, char *out, size_t size,
                  size_t *pos) {
  if (c.conv == '%') {
    nlAppendText("%", 1, out, size, pos);
    return true;
  }
  int st[2] = {0, 0};
  for (int i = 0; i < c.stars && i < 2; ++i) {
    // A width or precision from the caller is held to the work buffer too.
    NlArg w;
    if (!args.take(NL_ARG_INT, &w)) return false;
    long long v = nlArgAsSigned(w);
    st[i] = static_cast<int>(v > kMaxWidth ? kMaxWidth : v < -kMaxWidth ? -kMaxWidth : v);
  }
  NlArgKind kind = nlConvArgKind(c);
  NlArg a;
  if (kind == NL_ARG_NONE || !args.take(kind, &a)) return false;
  char buf[kMaxWidth + 64];
  static_assert(sizeof buf - 1 == kTextLimit);
  if (kind == NL_ARG_STRING && std::strcmp(spec, "%s") == 0) {
    // A plain text insert, the most common one (names in object lines):
    // copied as the formatting below gives it, without a pass through it.
    appendPlainText(a, out, size, pos);
    return true;
  }
  long width = 0;
  bool left = false;
  if (kind == NL_ARG_STRING && paddedText(spec, &width, &left)) {
    // A text padded to a width (the columns of object lines): the spaces
    // and the text as the formatting below gives them, cut where it cuts.
    appendPaddedText(a.s, width, left, out, size, pos);
    return true;
  }
  int n = -1;
  long long sv = nlArgAsSigned(a);
  unsigned long long uv = static_cast<unsigned long long>(sv);
  switch (kind) {
  case NL_ARG_INT: n = formatValue(buf, sizeof buf, spec, c.stars, st, static_cast<int>(sv)); break;
  case NL_ARG_UINT:
    n = formatValue(buf, sizeof buf, spec, c.stars, st, static_cast<unsigned>(uv));
    break;
  case NL_ARG_LONG: n = formatValue(buf, sizeof buf, spec, c.stars, st, static_cast<long>(sv)); break;
  case NL_ARG_ULONG:
    n = formatValue(buf, sizeof buf, spec, c.stars, st, static_cast<unsigned long>(uv));
    break;
  case NL_ARG_LLONG: n = formatValue(buf, sizeof buf, spec, c.stars, st, sv); break;
  case NL_ARG_ULLONG: n = formatValue(buf, sizeof buf, spec, c.stars, st, uv); break;
  case NL_ARG_DOUBLE: n = formatValue(buf, sizeof buf, spec, c.stars, st, a.d); break;
  case NL_ARG_STRING: n = formatValue(buf, sizeof buf, spec, c.stars, st, a.s ? a.s : "(null)"); break;
  case NL_ARG_POINTER:
    n = formatValue(buf, sizeof buf, spec, c.stars, st, const_cast<void *>(nlArgPointer(a)));
    break;
  case NL_ARG_NONE: return false;
  }
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  nlAppendText(buf, len, out, size, pos);
  return true;
}

void NlTextTemplate::clear() {
  literal_.clear();
  pieces_.clear();
  inserts_ = 0;
  ready_ = false;
}

bool NlTextTemplate::set(const char *prefix, size_t prefixLen, const char *text, size_t len) {
  clear();
  if (!text) return false;
  literal_.assign(prefix ? prefix : "", prefix ? prefixLen : 0);
  Piece run;
  run.len = static_cast<uint32_t>(literal_.size());
  auto endRun = [&] {
    if (run.len) pieces_.push_back(run);
    run = Piece{};
    run.at = static_cast<uint32_t>(literal_.size());
  };
  const char *p = text, *end = text + len;
  while (p < end && *p) {
    if (*p != '%') {
      literal_.push_back(*p++);
      ++run.len;
      continue;
    }
    NlConv c{};
    if (!nlParseConv(p, end, &c)) {
      clear();
      return false;
    }
    if (c.conv == '%') {
      literal_.push_back('%');
      ++run.len;
      p += c.specLen;
      continue;
    }
    const std::string spec(p, c.specLen);
    Piece insert;
    insert.insert = true;
    long width = 0;
    bool left = false;
    if (spec != "%s") {
      if (c.conv != 's' || !paddedText(spec.c_str(), &width, &left)) {
        clear();
        return false;
      }
      insert.width = static_cast<uint32_t>(width);
      insert.left = left;
    }
    endRun();
    pieces_.push_back(insert);
    ++inserts_;
    p += c.specLen;
  }
  endRun();
  ready_ = true;
  return true;
}

long NlTextTemplate::format(const char *const *texts, size_t count, char *out, size_t size) const {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  if (!ready_ || count < inserts_) return -1;
  size_t pos = 0, next = 0;
  for (const Piece &piece : pieces_) {
    if (!piece.insert)
      nlAppendText(literal_.data() + piece.at, piece.len, out, size, &pos);
    else if (piece.width == 0)
      appendPlainText(texts[next++], out, size, &pos);
    else
      appendPaddedText(texts[next++], piece.width, piece.left, out, size, &pos);
  }
  return static_cast<long>(pos);
}
