// The grammar of stored message texts, shared by the message reader, the
// formatter and the event-record builder: one printf conversion at a time,
// parsed and checked before any argument is taken for it. Only conversions
// whose argument type is known are accepted ("%n" and unknown letters are
// not), and widths and precisions stay within the work buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NlConv {
  char conv;        // d i o u x X c s p e E f g G, or '%' for a literal percent
  char length[3];   // "", "h", "hh", "l", "ll"
  int stars;        // "*" widths and precisions, each one int argument
  size_t specLen;   // bytes of the conversion from its '%'
};

enum NlArgKind { NL_ARG_NONE, NL_ARG_INT, NL_ARG_UINT, NL_ARG_LONG, NL_ARG_ULONG,
                 NL_ARG_LLONG, NL_ARG_ULLONG, NL_ARG_DOUBLE, NL_ARG_STRING, NL_ARG_POINTER };

// One insert as a caller passed it, with the kind its C++ type gives it.
struct NlArg {
  NlArgKind kind;
  union {
    long long i;           // signed integers (NL_ARG_INT, LONG, LLONG)
    unsigned long long u;  // unsigned integers (NL_ARG_UINT, ULONG, ULLONG)
    double d;
    const char *s;
    const void *p;
  };
};

// An integer argument's value whichever way it was stored, and a pointer
// argument's value (a text serves "%p" too).
long long nlArgAsSigned(const NlArg &a);
const void *nlArgPointer(const NlArg &a);

// Where the formatter takes its arguments from. take() hands over the next
// argument for a conversion that wants the given kind, or fails when there
// is none or it is of another kind.
class NlArgSource {
 public:
  virtual bool take(NlArgKind want, NlArg *out) = 0;

 protected:
  ~NlArgSource() = default;
};

// Arguments of the message calls: a counted array of typed inserts. Integers
// of any width serve any integer conversion; a text serves only "%s" (and
// "%p"), a double only the floating conversions.
class NlArraySource final : public NlArgSource {
 public:
  // The array stays the caller's and must outlive the source. take() copies
  // the next argument into *out and moves on; a refusal moves nothing.
  NlArraySource(const NlArg *args, size_t count) : args_(args), count_(count) {}
  bool take(NlArgKind want, NlArg *out) override;
  // The arguments taken so far.
  size_t used() const { return pos_; }

 private:
  const NlArg *args_;
  size_t count_;
  size_t pos_ = 0;
};

// A va_list whose arguments the caller promises to match the text (the
// trace facility's message writers, which receive C variadic arguments).
class NlVaSource final : public NlArgSource {
 public:
  // Reads the caller's va_list (it stays the caller's, and every take
  // advances it); take() fails only for NL_ARG_NONE.
  explicit NlVaSource(va_list *args) : args_(args) {}
  bool take(NlArgKind want, NlArg *out) override;

 private:
  va_list *args_;
};

// Parses the conversion starting at p (which points at '%'), at most end - p
// bytes. Returns false when it is not one the formatter takes.
[[nodiscard]] bool nlParseConv(const char *p, const char *end, NlConv *out);
// The argument kind a parsed conversion takes; NL_ARG_NONE for "%%".
NlArgKind nlConvArgKind(const NlConv &c);

// Appends n bytes of text to out at *pos within size, cut to fit and always
// terminated.
void nlAppendText(const char *text, size_t n, char *out, size_t size, size_t *pos);

// Formats one checked conversion (spec is its text, NUL-terminated) taking
// its star and value arguments from the source; appends to out at *pos
// within size, always leaving a terminator. Returns false when an argument
// is missing or of the wrong kind (nothing is appended then).
[[nodiscard]] bool nlFormatConv(const NlConv &c, const char *spec, NlArgSource &args, char *out, size_t size,
                  size_t *pos);
// A plain "%s" without its spec: the next argument's text appended as
// nlFormatConv appends it; false when the argument is missing or no text.
[[nodiscard]] bool nlFormatPlainText(NlArgSource &args, char *out, size_t size, size_t *pos);

// A plain message text made of literal bytes, text inserts ("%s", and
// "%17s" or "%-20s" padded to a width) and "%%" only, split once, so that a
// line formatted from it again and again (the per-object line of a run) is
// its pieces and its texts appended the way the conversions append them:
// the same bytes as formatting the message, without a conversion parsed or
// an argument's kind checked for every line.
class NlTextTemplate {
 public:
  // Splits the text (len bytes, its conversions checked as the message
  // reader checks them), with prefix (prefixLen bytes) kept in front of
  // it. False, and nothing kept, when the text holds any other conversion
  // or one that does not parse: such a message is formatted the general way.
  bool set(const char *prefix, size_t prefixLen, const char *text, size_t len);
  void clear();
  bool ready() const { return ready_; }
  // The texts the text takes.
  size_t inserts() const { return inserts_; }
  // out gets the text with texts[0], texts[1], ... in order (a null one
  // shown as "(null)", a text longer than a conversion's room cut to it),
  // cut to size and always terminated. The length written, or -1 (out
  // empty) when nothing is kept or count is fewer than the text takes.
  long format(const char *const *texts, size_t count, char *out, size_t size) const;

 private:
  struct Piece {
    uint32_t at = 0, len = 0;  // a literal run of literal_
    uint32_t width = 0;        // a padded insert's width (0: a plain insert)
    bool insert = false;
    bool left = false;
  };
  std::string literal_;
  std::vector<Piece> pieces_;
  size_t inserts_ = 0;
  bool ready_ = false;
};
