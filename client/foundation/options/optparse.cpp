// Option parsing and the value handlers. A line's option name selects a
// definition row; the row decides whether the option applies here, and its
// handler checks the value completely before storing anything into the value
// record. Numbers that do not fit their field are refused, never wrapped.
// Successful stores add the caller's source bits to the option's source byte.

#include "optparse.h"

#include "optinclex.h"
#include "optdeps.h"
#include "psstr.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winapi.h"

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

// Rows are found by walking the table, not by subscript: index is a tag (3 sits in the second
// row), and the row tagged 9 ends the walk, so it must stay last. The mask holds the environments
// in which a method may be chosen, and the first number after the keyword is the shortest
// abbreviation taken, three letters for TCPIP.
const CommMethodEntry optCommMethodTable[] = {
    {0, 0x8000ADC, "TCPIP", 3, 1, "TCP/IP"},
    {3, 0x80000CC, "SNALU6.2", 3, 6, "SNA LU6.2"},
    {5, 0x800004C, "IPXSPX", 3, 7, "IPX/SPX"},
    {6, 0x48, "NETBIOS", 4, 8, "NETBIOS"},
    {7, 0x48, "NAMEDPIPES", 4, 9, "Named Pipe"},
    {8, 0x8001808, "SHAREDMEM", 5, 11, "Shared Memory"},
    {9, 0, "", 0, 0, "INVALID"},
};

namespace {

// Shared by every options object in the process. While it is null, expanding ALL-LOCAL adds no
// names and still succeeds.
OptLocalFsWalker g_localFsWalker = nullptr;

constexpr int RC_INVALID = OPT_RC_INVALID;

// Numbers: a non-empty word of decimal digits, read without overflow. Words
// too long for 64 bits are clamped so that every range check refuses them.
bool digitsOnly(const char *w) {
  // An empty word is refused here, so a missing value cannot pass as 0. Signs and blanks are not
  // digits either, so "-5" and "+5" fail as well.
  if (*w == 0) return false;
  for (const char *p = w; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Reads the leading digits and stops at the first other character, so callers that need a pure
// number run digitsOnly first.
int64_t readNumber(const char *w) {
  int64_t v = 0;
  for (const char *p = w; *p >= '0' && *p <= '9'; ++p) {
    // The test runs before the multiplication: below this bound v * 10 + 9 still fits, so the sum
    // cannot overflow. Past it the result is INT64_MAX, which the callers' upper limits turn down.
    if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
    v = v * 10 + (*p - '0');
  }
  return v;
}

// Copies exactly sizeof(T) bytes into the field the row describes, so T must have the width of
// that field; callers therefore name it, as in put<uint16_t>. A row for which optValuePtr gives
// null stores nothing.
template <typename T> void put(OptionValues *v, const OptDefEntry *d, T value) {
  if (void *p = optValuePtr(v, d)) std::memcpy(p, &value, sizeof value);
}

char *fieldText(OptionValues *v, const OptDefEntry *d) {
  return static_cast<char *>(optValuePtr(v, d));
}

// Stores a fresh copy into an allocated-string field, freeing the old one.
int putString(OptionValues *v, const OptDefEntry *d, const char *text) {
  auto **slot = static_cast<char **>(optValuePtr(v, d));
  if (slot == nullptr) return 0;
  // The copy is made before the old string is freed. When memory runs out the field keeps its old
  // value, and text may even point into the string being replaced.
  char *copy = optStrdup(text);
  if (copy == nullptr) return RC_NO_MEMORY;
  optFreeMem(*slot);
  *slot = copy;
  return 0;
}

// The two text layouts: a character array inside the record with its size in bufferSize, and a
// pointer to an allocated string, marked by a bufferSize of 0. Writing one as the other would
// overwrite the pointer or its neighbours.
bool isCharArray(const OptDefEntry *d) { return d->dataKind == DK_CHARS && d->bufferSize != 0; }
bool isAllocString(const OptDefEntry *d) { return d->dataKind == DK_STR && d->bufferSize == 0; }

void skipBlanks(char **cursor) {
  while (**cursor == ' ' || **cursor == '\t') ++*cursor;
}

// Rewrites the text in place. The handlers may do this because optSetOption gives them a private
// copy of the value.
void commasToBlanks(char *p, bool firstOnly) {
  for (; *p; ++p) {
    if (*p == ',') {
      *p = ' ';
      if (firstOnly) return;
    }
  }
}

// Folds every failure of the quoted reader into the one option code for a missing closing quote,
// so callers can return the result as it is.
int readQuoted(char **cursor, char *word) {
  return optQuotedTok(cursor, word, OPT_WORD_SIZE) == 0 ? 0 : OPT_RC_NO_CLOSING_QUOTE;
}

// A keyword table walk: index of the first keyword the word abbreviates.
struct Keyword {
  const char *word;
  // The fewest letters that count as this keyword. Where two keywords start alike it must reach
  // past the shared part: SHORT and STANDARD both need 2, so a lone "S" picks neither.
  unsigned min;
  int value;
};
// The first matching row wins, so table order matters if abbreviations overlap. With no match *out
// is left untouched and RC_INVALID comes back.
template <size_t N> int keywordValue(const char *word, const Keyword (&table)[N], int *out) {
  for (const Keyword &k : table)
    if (optAbbrev(word, k.word, k.min)) {
      *out = k.value;
      return 0;
    }
  return RC_INVALID;
}

// Turns two hex digits of either case into one byte: "1F" gives 1 * 16 + 15 = 31. The second
// character is read only after the first proved to be a digit, so a string that ends early is not
// read past its end, and *out is written only on success.
int hexPair(const char *p, uint8_t *out) {
  int v = 0;
  for (int i = 0; i < 2; ++i) {
    char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return RC_INVALID;
    v = v * 16 + d;
  }
  *out = static_cast<uint8_t>(v);
  return 0;
}

// ---------------------------------------------------------------------------
// The standard handler, one function per value type.

int vtRest(OptionValues *v, char **cursor, const OptDefEntry *d, int store) {
  // Takes the rest of the line as one value, inner blanks included, with the white space at both
  // ends dropped. An empty rest succeeds and leaves the field as it was.
  if (!isAllocString(d)) return RC_INVALID;
  skipBlanks(cursor);
  if (**cursor == 0) return 0;
  std::string value(*cursor);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  if (store != 1) return 0;
  // Subtype 10 keeps the case as typed; other rows of this type are stored in upper case.
  if (d->subtype != 10) value = optUpper(value);
  return putString(v, d, value.c_str());
}

int vtYesNo(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  optTok(cursor, word, OPT_WORD_SIZE);
  // The row's minValue and maxValue are not a range here but the numbers that stand for yes and
  // no. An integer field gets that number itself, while a DK_BOOL field gets 1 or 0 whatever the
  // row's numbers are.
  const int yes = static_cast<int>(d->minValue), no = static_cast<int>(d->maxValue);
  int r = optYesNo(word, yes, no);
  if (d->dataKind == DK_BOOL) {
    if (r == OPT_NOT_YES_NO) return RC_INVALID;
    if (store == 1) put<int32_t>(v, d, r == yes ? 1 : 0);
    return 0;
  }
  if (d->dataKind != DK_INT) return RC_INVALID;
  if (r == OPT_NOT_YES_NO) {
    if (d->subtype == 8 && word[0] == 'P') r = 1;       // prompt
    else if (d->subtype == 8 && word[0] == 'A') r = 4;  // all
    else return RC_INVALID;
  }
  if (store == 1) put<int32_t>(v, d, r);
  return 0;
}

int vtKeyword(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  static const Keyword completion[] = {{"QUIT", 1, 1}, {"SHUTDOWN", 4, 2}};
  static const Keyword schedMode[] = {{"POLLING", 2, 1}, {"PROMPTED", 2, 2}};
  int value = 0;
  switch (d->subtype) {
    // An option that takes no value: its presence alone stores the row's minValue, and the cursor
    // is not read.
    case 16:
      if (d->dataKind != DK_INT) return RC_INVALID;
      if (store == 1) put<int32_t>(v, d, static_cast<int32_t>(d->minValue));
      return 0;
    case 17:
      optTok(cursor, word, OPT_WORD_SIZE);
      optUpperInPlace(word);
      if (keywordValue(word, completion, &value)) return RC_INVALID;
      // This field is one byte wide while the scheduling mode below is a 32-bit integer, so the
      // two put types must not be merged.
      if (store == 1) put<uint8_t>(v, d, static_cast<uint8_t>(value));
      return 0;
    case 18:
      optTok(cursor, word, OPT_WORD_SIZE);
      optUpperInPlace(word);
      if (keywordValue(word, schedMode, &value)) return RC_INVALID;
      if (store == 1) put<int32_t>(v, d, value);
      return 0;
    default:
      return RC_INVALID;
  }
}

int vtName(optionObject *obj, char **cursor, char *word, const OptDefEntry *d, int store) {
  OptionValues *v = obj->values;
  if (!isCharArray(d) && !isAllocString(d)) return RC_INVALID;
  optTok(cursor, word, OPT_WORD_SIZE);
  const int64_t len = static_cast<int64_t>(std::strlen(word));
  // The limits are lengths, not values. The later copies rely on them, above all the padded form,
  // where len must not exceed maxValue.
  if (len < d->minValue || len > d->maxValue) return RC_INVALID;
  if (store != 1) return 0;
  char *field = fieldText(v, d);
  // For a row with an allocated string the name is only checked; this handler stores into
  // character arrays alone.
  if (field == nullptr || !isCharArray(d)) return 0;
  switch (d->subtype) {
    case 0:
      optUpperInPlace(word);
      optCopy(field, d->bufferSize, word);
      break;
    case 10:
      optCopy(field, d->bufferSize, word);
      break;
    case 5:
      // Upper case is the rule for subtype 5 except in the environment with this bit, where the
      // name stays as typed.
      if (!(obj->priv->environment & 0x8000000)) optUpperInPlace(word);
      optCopy(field, d->bufferSize, word);
      break;
    case 6: {
      // A blank-padded name of exactly maxValue characters.
      const size_t width = static_cast<size_t>(d->maxValue);
      // The field needs one byte more than the padded width for the terminator. With a maxValue of
      // 8, "ABC" is stored as ABC and five blanks, and the zero goes to position 8.
      if (width + 1 > d->bufferSize) return RC_INVALID;
      std::memset(field, ' ', width);
      std::memcpy(field, word, static_cast<size_t>(len));
      field[width] = 0;
      break;
    }
    default:
      break;
  }
  return 0;
}

int vtNumber(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  optTok(cursor, word, OPT_WORD_SIZE);
  if (!digitsOnly(word)) return RC_INVALID;
  const int64_t n = readNumber(word);
  if (d->dataKind == DK_U16) {
    if (n > 0xFFFF) return RC_INVALID;
    if (store == 1) put<uint16_t>(v, d, static_cast<uint16_t>(n));
    return 0;
  }
  if (d->dataKind != DK_INT) return RC_INVALID;
  int64_t stored;
  // Subtype 3 stores (n + 1) * 1024, so 10 becomes 11264. Numbers above INT32_MAX become INT64_MAX
  // instead of being multiplied, which keeps the product from overflowing and lets the check below
  // refuse them. The largest number taken this way is 2097150.
  if (d->subtype == 0) stored = n;
  else if (d->subtype == 3) stored = n > INT32_MAX ? INT64_MAX : (n + 1) * 1024;
  else return 0;
  if (stored > INT32_MAX) return RC_INVALID;
  if (store == 1) put<int32_t>(v, d, static_cast<int32_t>(stored));
  return 0;
}

int vtRange(optionObject *obj, char **cursor, char *word, const OptDefEntry *d, int store) {
  OptionValues *v = obj->values;
  optTok(cursor, word, OPT_WORD_SIZE);
  if (!digitsOnly(word)) return RC_INVALID;
  const int64_t n = readNumber(word);
  switch (d->dataKind) {
    case DK_S16:
    case DK_U16:
    case DK_INT:
    case DK_U32:
      // The range is tested on the number as typed, before any scaling, so the limits in the row
      // are in the user's unit and the multiplications below start from a bounded number.
      if (n < d->minValue || n > d->maxValue) return RC_INVALID;
      break;
    default:
      return RC_INVALID;
  }
  int64_t stored = n;
  switch (d->dataKind) {
    case DK_U16:
      // Line speeds are rounded down to one of three steps, with 9600 as the floor: 14400 is
      // stored as 9600, 28800 as 19200, and 38400 or more as 38400.
      if (d->subtype == 1) stored = n < 19200 ? 9600 : n < 38400 ? 19200 : 38400;
      else if (d->subtype != 0) return 0;
      if (store == 1) put<uint16_t>(v, d, static_cast<uint16_t>(stored));
      return 0;
    case DK_INT:
      // Subtypes 4 and 7 turn kilobytes into bytes. Under ENV_SINIX subtype 7 takes 2048 as 2047,
      // so 2096128 is stored instead of 2097152; other numbers scale as usual.
      if (d->subtype == 4) stored = n * 1024;
      else if (d->subtype == 7) stored = ((obj->priv->environment & ENV_SINIX) && n == 2048 ? 2047 : n) * 1024;
      if (stored > INT32_MAX) return RC_INVALID;
      if (store == 1) put<int32_t>(v, d, static_cast<int32_t>(stored));
      return 0;
    case DK_U32:
      // The product is held in 64 bits, so it can be compared with the field's limit before it is
      // narrowed: 4194303 still fits, 4194304 gives 4294967296 and is refused.
      if (d->subtype == 4) stored = n * 1024;
      if (stored > UINT32_MAX) return RC_INVALID;  // a size the field cannot hold
      if (store == 1) put<uint32_t>(v, d, static_cast<uint32_t>(stored));
      return 0;
    default:  // DK_S16
      if (store == 1) put<int16_t>(v, d, static_cast<int16_t>(n));
      return 0;
  }
}

int vtRangeOrZero(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  optTok(cursor, word, OPT_WORD_SIZE);
  if (!digitsOnly(word)) return RC_INVALID;
  const int64_t n = readNumber(word);
  // Zero is accepted even when it lies below minValue; any other number must be within the range.
  if (n != 0 && (n < d->minValue || n > d->maxValue)) return RC_INVALID;
  if (d->dataKind == DK_U16) {
    if (store == 1) put<uint16_t>(v, d, static_cast<uint16_t>(n));
    return 0;
  }
  if (d->dataKind != DK_INT) return RC_INVALID;
  int64_t stored = d->subtype == 11 ? n * 1024 : n;
  if (stored > INT32_MAX) return RC_INVALID;
  if (store == 1) {
    // Subtype 11 is a size in kilobytes that the trace must also learn at once, so 5 passes 5120
    // on. Zero is stored in the record but not handed to the trace.
    if (d->subtype == 11 && stored > 0) optTraceSetMaxSize(static_cast<uint32_t>(stored));
    put<int32_t>(v, d, static_cast<int32_t>(stored));
  }
  return 0;
}

int vtPath(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  if (!isCharArray(d) && !isAllocString(d)) return RC_INVALID;
  if (d->subtype == 9 && store == 1) {
    switch (d->id) {
      case OPT_PRESCHEDULECMD: v->waitforPreCmd = 1; break;
      case OPT_PRENSCHEDULECMD: v->waitforPreCmd = 0; break;
      case OPT_POSTSCHEDULECMD: v->waitforPostCmd = 1; break;
      case OPT_POSTNSCHEDULECMD: v->waitforPostCmd = 0; break;
      default: break;
    }
  }
  if (int rc = readQuoted(cursor, word)) return rc;
  const int64_t len = static_cast<int64_t>(std::strlen(word));
  if (len < d->minValue || len > d->maxValue) return RC_INVALID;
  if (store != 1) return 0;
  if (d->subtype == 9) {
    // An empty command is not copied: it sets blockCmd and leaves the command field as it was.
    // This needs a row whose minValue is 0, since the length check comes first.
    if (len == 0) v->blockCmd = 1;
    else if (char *f = fieldText(v, d)) optCopy(f, d->bufferSize, word);
    return 0;
  }
  if (isAllocString(d)) return putString(v, d, word);
  if (char *f = fieldText(v, d))
    optCopy(f, std::min<size_t>(d->bufferSize, static_cast<size_t>(d->maxValue) + 1), word);
  return 0;
}

int vtProgram(OptionValues *v, char **cursor, const OptDefEntry *d, int store) {
  // The value is the whole rest of the line, so a program path may carry arguments and blanks. It
  // must start with a slash; an empty value is accepted and changes nothing. Text beyond the field
  // or maxValue characters is cut.
  skipBlanks(cursor);
  if (**cursor == 0) return 0;
  if (**cursor != '/') return RC_INVALID;
  if (store == 1)
    if (char *f = fieldText(v, d))
      optCopy(f, std::min<size_t>(d->bufferSize, static_cast<size_t>(d->maxValue) + 1), *cursor);
  return 0;
}

int vtCommMethod(optionObject *obj, char **cursor, char *word, int store) {
  optTok(cursor, word, OPT_WORD_SIZE);
  optUpperInPlace(word);
  bool slip = false;
  // SLIP has no row of its own. It is looked up as TCPIP, under the same environment test, and is
  // remembered in tcpOverSLIP.
  if (std::strcmp(word, "SLIP") == 0) {
    std::strcpy(word, "TCPIP");
    slip = true;
  }
  for (const CommMethodEntry *m = optCommMethodTable; m->index != 9; ++m) {
    if (!optAbbrev(word, m->keyword, m->minAbbrev)) continue;
    // A known method that this environment lacks is an error, not an option to skip; the search
    // ends at the first keyword that matches.
    if ((m->envMask & obj->priv->environment) == 0) return RC_INVALID;
    if (store == 1) {
      obj->values->commMethod = m->code;
      if (slip) obj->values->tcpOverSLIP = 1;
    }
    return 0;
  }
  return RC_INVALID;
}

int vtFormat(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  optTok(cursor, word, OPT_WORD_SIZE);
  if (!digitsOnly(word)) return RC_INVALID;
  const int64_t n = readNumber(word);
  int64_t lo, hi;
  switch (d->subtype) {
    case 12: lo = 0; hi = 5; break;
    case 14: lo = 0; hi = 4; break;
    case 13: lo = 1; hi = 6; break;
    default: return RC_INVALID;
  }
  if (n < lo || n > hi) return RC_INVALID;
  if (store != 1) return 0;
  put<int32_t>(v, d, static_cast<int32_t>(n));
  // Called after the new number is in the record, and only when storing, so a mere check of a line
  // does not announce a change.
  optFormatChanged(static_cast<int>(d->subtype), static_cast<int>(n));
  return 0;
}

int vtIpx(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store, size_t width) {
  // Width is the count of hex digits, two per byte: 20 for an address, 4 for a socket, and the
  // local array holds the larger case. The values go to fixed fields of the record rather than
  // through optValuePtr, so this line checks that the row is shaped as expected.
  if (d->dataKind != DK_CHARS || d->bufferSize != static_cast<uint32_t>(d->maxValue)) return RC_INVALID;
  optTok(cursor, word, OPT_WORD_SIZE);
  optUpperInPlace(word);
  if (std::strlen(word) != width || d->subtype != 0) return RC_INVALID;
  uint8_t bytes[10];
  for (size_t i = 0; i < width / 2; ++i)
    if (hexPair(word + 2 * i, &bytes[i])) return RC_INVALID;
  if (store != 1) return 0;
  // The first 8 digits are the 4 network bytes and the other 12 the 6 node bytes. A socket such as
  // "8522" becomes the bytes 0x85 and 0x22. All digits were converted before this point, so a bad
  // one leaves the old address whole.
  if (width == 20) {
    std::memcpy(v->ipxServerNet, bytes, 4);
    std::memcpy(v->ipxServerNode, bytes + 4, 6);
  } else {
    v->ipxServerSock0 = bytes[0];
    v->ipxServerSock1 = bytes[1];
  }
  return 0;
}

int vtKeywordTable(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  static const Keyword passwordAccess[] = {{"PROMPT", 1, 0}, {"GENERATE", 1, 1}};
  static const Keyword optionFormat[] = {{"SHORT", 2, 1}, {"STANDARD", 2, 0}};
  static const Keyword fileSysInfo[] = {{"ALL", 1, 0}, {"LOCAL", 1, 1}};
  optTok(cursor, word, OPT_WORD_SIZE);
  optUpperInPlace(word);
  int value = 0;
  switch (d->valueType) {
    case VT_PASSWORDACCESS:
      if (keywordValue(word, passwordAccess, &value)) return RC_INVALID;
      // GENERATE falls back to PROMPT when the record is marked as a virtual machine, which
      // optNodeNameHandler does for a node name read in user mode. The mark counts only if it is
      // set before this option is read.
      if (value == 1 && v->virtualMachine == 1) value = 0;
      break;
    case VT_OPTIONFORMAT:
      if (keywordValue(word, optionFormat, &value)) return RC_INVALID;
      break;
    case VT_GUIFILESYSINFO:
      if (keywordValue(word, fileSysInfo, &value)) return RC_INVALID;
      break;
    case VT_DIALMODE:
      // Only the first letter counts.
      if (word[0] != 'T' && word[0] != 'P') return RC_INVALID;
      value = word[0] == 'P' ? 1 : 0;
      if (d->subtype != 2) return 0;
      if (store == 1) put<uint16_t>(v, d, static_cast<uint16_t>(value));
      return 0;
    default:
      return RC_INVALID;
  }
  if (store == 1) put<int32_t>(v, d, value);
  return 0;
}

int vtTcpBuffSize(OptionValues *v, char **cursor, char *word, const OptDefEntry *d, int store) {
  optTok(cursor, word, OPT_WORD_SIZE);
  if (!digitsOnly(word)) return RC_INVALID;
  const int64_t n = readNumber(word);
  if (n < 1 || n > 512) return RC_INVALID;
  // Kilobytes become bytes, but 512 is stored as 524287, one less than 512 * 1024. The next lower
  // value, 511, gives the plain 523264.
  if (store == 1) put<uint32_t>(v, d, n == 512 ? 524287u : static_cast<uint32_t>(n * 1024));
  return 0;
}

int vtErrorLogName(OptionValues *v, char **cursor, char *word, int store) {
  if (int rc = readQuoted(cursor, word)) return rc;
  const size_t len = std::strlen(word);
  // An empty or overlong name is reported and then treated as success, so it does not end the
  // reading of an options file; the log name in use stays.
  if (len == 0 || len > OPT_PATH_SIZE - 1) {
    optReportBadErrorLogName(word, v->error_log);
    return 0;
  }
  if (store != 1) return 0;
  optCopy(v->error_log, sizeof v->error_log, word);
  optErrorLogNameChanged(v->error_log);
  return 0;
}

// "ALL-LOCAL": every local file system joins the domain.
int addLocalFs(optionObject *obj, const char *name) {
  // Turns the result around for the walker: optDomainAdd gives 1 for a name that is in the list,
  // this callback gives 0.
  return optDomainAdd(obj, name, &obj->values->domainList) ? 0 : 1;
}

} // namespace

// ---------------------------------------------------------------------------

void optSetLocalFsWalker(OptLocalFsWalker walker) { g_localFsWalker = walker; }

// Picks the reader by the row's value type. The readers share the caller's word buffer, which must
// hold OPT_WORD_SIZE characters, and each moves or reads the cursor on its own. A value type with
// no reader is refused.
int optStdHandler(optionObject *obj, char **cursor, char *word, int lineNumber,
                  const OptDefEntry *d, int store, uint8_t source) {
  OptionValues *v = obj->values;
  switch (d->valueType) {
    case VT_REST: return vtRest(v, cursor, d, store);
    case VT_YESNO: return vtYesNo(v, cursor, word, d, store);
    case VT_KEYWORD: return vtKeyword(v, cursor, word, d, store);
    case VT_NAME: return vtName(obj, cursor, word, d, store);
    case VT_NUMBER: return vtNumber(v, cursor, word, d, store);
    case VT_RANGE: return vtRange(obj, cursor, word, d, store);
    case VT_RANGE_OR_ZERO: return vtRangeOrZero(v, cursor, word, d, store);
    case VT_PATH: return vtPath(v, cursor, word, d, store);
    case VT_PROGRAM: return vtProgram(v, cursor, d, store);
    case VT_DIALMODE:
    case VT_PASSWORDACCESS:
    case VT_OPTIONFORMAT:
    case VT_GUIFILESYSINFO: return vtKeywordTable(v, cursor, word, d, store);
    case VT_COMMMETHOD: return vtCommMethod(obj, cursor, word, store);
    case VT_FORMAT: return vtFormat(v, cursor, word, d, store);
    case VT_IPXADDRESS: return vtIpx(v, cursor, word, d, store, 20);
    case VT_IPXSOCKET: return vtIpx(v, cursor, word, d, store, 4);
    case VT_TCPBUFFSIZE: return vtTcpBuffSize(v, cursor, word, d, store);
    case VT_INCLEXCL: return optInclExclStatement(obj, cursor, word, lineNumber, d, store, source);
    case VT_ERRORLOGNAME: return vtErrorLogName(v, cursor, word, store);
    default: return RC_INVALID;
  }
}

int optDomainHandler(optionObject *obj, char **cursor, char *word, int, const OptDefEntry *,
                     int store, uint8_t) {
  // Commas and blanks both separate names, so the loop can read plain words until an empty one
  // marks the end.
  commasToBlanks(*cursor, false);
  for (;;) {
    if (int rc = readQuoted(cursor, word)) return rc;
    const size_t len = std::strlen(word);
    if (len == 0) return 0;
    if (len > OPT_WORD_SIZE) return RC_INVALID;
    if (optUpper(word) == "ALL-LOCAL") {
      // The flag is what optExpandAllLocal acts on, so it has to be set first. When the line is
      // only checked it stays set, and a later call can do the expansion.
      obj->priv->GetAllLocal = 1;
      if (store == 1)
        if (int rc = optExpandAllLocal(obj)) return rc;
      continue;
    }
    std::string name;
    const bool drive = len == 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':';
    // A backslash is one only where a character starts: in a double-byte
    // page it may be the trail byte of the character before it.
    const bool secondStarts = psStrVector()->leadByteState(word, 1) != 2;
    // A network name has a backslash as its first or second character and another one from the
    // third on, as in \\srv\vol. The search goes through the string vector because a plain byte
    // search could hit a trail byte.
    const bool unc = len > 2 && (word[0] == '\\' || (secondStarts && word[1] == '\\')) &&
                     psStrVector()->strChr(word + 2, '\\');
    if (drive) {
      const char root[] = {word[0], ':', '\\', '\0'};
      const UINT type = GetDriveTypeA(root);
      char universal[1024];
      if (type == DRIVE_FIXED) {
        char me[MAX_COMPUTERNAME_LENGTH + 1] = "";
        DWORD size = sizeof me;
        GetComputerNameA(me, &size);
        // A fixed drive is listed by its administrative share in lower case: C: on a machine named
        // PC1 becomes \\pc1\c$.
        name = std::string("\\\\") + me + "\\" + word[0] + "$";
        name = optLower(name);
      } else if (type == DRIVE_REMOTE && mxLookupUniversalName(word[0], universal, sizeof universal)) {
        name = universal;
      } else {
        // Other drive types, and remote drives with no known universal name, stay in the list as
        // the letter and colon.
        name = optUpper(word);
      }
    } else if (unc) {
      name = word;
    } else {
      return RC_INVALID;
    }
    if (store == 1 && !optDomainAdd(obj, name.c_str(), &obj->values->domainList))
      return RC_NO_MEMORY;
  }
}

int optDomainAdd(optionObject *, const char *name, DomainEntry **head) {
  // Tail points at the link, not the entry, so an empty list and the end of a long one are handled
  // alike and new names keep the order in which they were given. The comparison is by exact case.
  // A name already there counts as success; 0 means out of memory, with the list unchanged.
  DomainEntry **tail = head;
  for (; *tail; tail = &(*tail)->next) {
    optYield();
    if (std::strcmp((*tail)->name, name) == 0) return 1;
  }
  auto *e = static_cast<DomainEntry *>(optAlloc(sizeof(DomainEntry)));
  char *copy = e ? optStrdup(name) : nullptr;
  if (copy == nullptr) {
    optFreeMem(e);
    optTraceConfigMsg(MSG_21317_OUT_OF_MEMORY_ADDING, name);
    return 0;
  }
  e->next = nullptr;
  e->name = copy;
  *tail = e;
  return 1;
}

int optExpandAllLocal(optionObject *obj) {
  if (!optObjUsable(obj)) return RC_INVALID_PARM;
  if (obj->priv->GetAllLocal != 1) return 0;
  int rc = 0;
  if (g_localFsWalker) rc = g_localFsWalker(obj, addLocalFs) ? 1 : 0;
  // The request is used up even when the walker fails, so a second call does nothing until
  // ALL-LOCAL is read again.
  obj->priv->GetAllLocal = 0;
  return rc;
}

int optLanguageHandler(optionObject *obj, char **cursor, char *word, int, const OptDefEntry *,
                       int store, uint8_t) {
  if (int rc = readQuoted(cursor, word)) return rc;
  optLowerInPlace(word);
  char code[LANG_OUT_SIZE];
  if (optLookupLanguage(word, code, 0) != 0) return RC_INVALID;
  if (store != 1) return 0;
  OptionValues *v = obj->values;
  const std::string file = std::string("vdc") + code + ".txt";
  optCopy(v->languageCode, sizeof v->languageCode, code);
  // The message file path is built from vd_dir as it is now, so that folder must be set before the
  // option is stored. The code "ameng" would give vdcameng.txt in it.
  optJoinPath(v->language, sizeof v->language, v->vd_dir, '\\', file.c_str());
  return 0;
}

int optNodeNameHandler(optionObject *obj, char **cursor, char *word, int, const OptDefEntry *,
                       int store, uint8_t) {
  optTok(cursor, word, OPT_WORD_SIZE);
  optUpperInPlace(word);
  const size_t len = std::strlen(word);
  if (len == 0 || len > OPT_NAME_SIZE - 1) return RC_INVALID;
  if (optHasInvalidChars(obj, word)) return OPT_RC_BAD_NODE_CHAR;
  if (store != 1) return 0;
  OptionValues *v = obj->values;
  // A node name from the user file marks the record as a virtual machine, even when it equals the
  // current machine name; that case gets its own return code and leaves the name alone.
  if (obj->priv->validMode == VALID_USER) {
    v->virtualMachine = 1;
    if (std::strcmp(word, v->machineName) == 0) return OPT_RC_VIRTUAL_IS_MACHINE;
  }
  // A name the user file set takes precedence: the system file's name is then accepted but not
  // stored.
  if (obj->priv->validMode == VALID_SYSTEM && v->virtualMachine) return 0;
  optCopy(v->machineName, sizeof v->machineName, word);
  return 0;
}

int optRetentionHandler(optionObject *obj, char **cursor, char *word, int, const OptDefEntry *d,
                        int store, uint8_t) {
  OptionValues *v = obj->values;
  // Only the comma between the two parts is replaced: "30,S" is read as 30 days and the
  // disposition 'S'. Without a second word starting with S the disposition keeps its value.
  commasToBlanks(*cursor, true);
  optTok(cursor, word, OPT_WORD_SIZE);
  int32_t *disposition = d->id == 184 ? &v->errorLogDisposition : &v->schedLogDisposition;
  if (std::isalpha(static_cast<unsigned char>(word[0]))) {
    if (std::toupper(static_cast<unsigned char>(word[0])) != 'N') return RC_INVALID;
    // 10000 lies just above the largest count a user can type, 9999, so it can mark "N" for no
    // limit without clashing with a number.
    if (store == 1) put<uint16_t>(v, d, 10000);
    return 0;
  }
  if (!std::isdigit(static_cast<unsigned char>(word[0]))) return RC_INVALID;
  const int64_t days = readNumber(word);
  if (days > 9999) return RC_INVALID;
  optTok(cursor, word, OPT_WORD_SIZE);
  if (store != 1) return 0;
  put<uint16_t>(v, d, static_cast<uint16_t>(days));
  if (word[0] == 'S' || word[0] == 's') *disposition = 'S';
  return 0;
}

int optSchedRunsHandler(optionObject *obj, char **cursor, char *word, int, const OptDefEntry *d,
                        int store, uint8_t) {
  optTok(cursor, word, OPT_WORD_SIZE);
  int64_t n;
  if (std::isalpha(static_cast<unsigned char>(word[0]))) {
    if (std::toupper(static_cast<unsigned char>(word[0])) != 'N') return RC_INVALID;
    // As with retention, a word starting with N is stored as 10000, one past the highest count
    // accepted.
    n = 10000;
  } else {
    // A count of runs: digits only, so "-5" cannot become 65531.
    if (!digitsOnly(word)) return RC_INVALID;
    n = readNumber(word);
    if (n > 9999) return RC_INVALID;
  }
  if (store == 1) put<uint16_t>(obj->values, d, static_cast<uint16_t>(n));
  return 0;
}

int optTraceOptHandler(optionObject *obj, char **cursor, char *, int, const OptDefEntry *d,
                       int store, uint8_t) {
  // The trace functions get the whole remaining text as a blank-separated list, not one word. When
  // the line is only checked they are not called, so checking leaves the trace settings alone.
  commasToBlanks(*cursor, false);
  if (store != 1) return 0;
  switch (d->subtype) {
    case 19: return optTraceSetTestFlags(*cursor) ? RC_INVALID : 0;
    case 20: return optTraceSetFlags(*cursor) ? RC_INVALID : 0;
    case 21: {
      OptionValues *v = obj->values;
      if (v->traceFileName[0]) return 0;  // the first trace file wins
      return optTraceOpenFile(*cursor, v->traceFileName, sizeof v->traceFileName) ? RC_INVALID : 0;
    }
    default:
      return RC_INVALID;
  }
}

int optRevokeAccessHandler(optionObject *obj, char **cursor, char *word, int, const OptDefEntry *,
                           int store, uint8_t) {
  commasToBlanks(*cursor, false);
  if (int rc = readQuoted(cursor, word)) return rc;
  if (store != 1) return 0;
  if (word[0] == 0) return RC_INVALID;
  const std::string w = optUpper(word);
  // NONE sets all 16 bits, while ACCESS clears just the lowest and keeps the others, so 0xFFFF
  // becomes 0xFFFE.
  if (w == "NONE") obj->values->remoteAccessMask = 0xFFFF;
  else if (w == "ACCESS") obj->values->remoteAccessMask &= static_cast<uint16_t>(~1u);
  else return RC_INVALID;
  return 0;
}

// Accepts any value without reading it. As it reports success, optSetOption still notes the source
// of the option when storing.
int optIgnoreHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t) {
  return 0;
}

// ---------------------------------------------------------------------------

int optHasInvalidChars(optionObject *, const char *text) {
  if (text == nullptr) return 0;
  // Bytes are read as unsigned so that characters above 127 do not turn negative in the class
  // tests. '*' and '#' are refused before those tests because they would pass as punctuation. Null
  // text counts as having no bad character.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p == '*' || *p == '#') return 1;
    if (!(optIsAlnum(*p) || optIsPunct(*p) || *p == ' ')) return 1;
  }
  return 0;
}

// The name buffer doubles as the handlers' word buffer: it must be writable, hold OPT_WORD_SIZE
// characters, and is overwritten, so a caller that needs the option name afterwards must keep a
// copy.
int optSetOption(optionObject *obj, char *rest, char *name, int lineNumber, int store,
                 uint8_t source, int id) {
  if (!optObjUsable(obj) || id < 0 || id >= OPT_ID_LAST) return RC_INVALID_PARM;
  const OptDefEntry *d = obj->priv->defIndex[id];
  if (d == nullptr) return RC_INVALID_PARM;
  const OptPrivate *p = obj->priv;
  // The three masks answer differently. An option for another environment or client is skipped
  // with 0, so one file can serve several clients, while an option in the wrong kind of file is an
  // error. Skipped options leave no source bits.
  if (d->envMask != ENV_ANY && (d->envMask & p->environment) == 0) return 0;
  if (d->fileMask != VALID_ANY && (d->fileMask & p->validMode) == 0) return RC_INVALID;
  if (d->clientMask != CLIENT_ANY && (d->clientMask & p->clientType) == 0) return 0;
  const char *value = rest ? rest : "";
  // A value longer than a line is refused whole; no word of it is cut.
  if (std::strlen(value) > OPT_VALUE_MAX) return RC_INVALID;
  std::string owned(value);  // handlers may rewrite the value text in place
  char *work = owned.data();
  int rc = d->handler(obj, &work, name, lineNumber, d, store, source);
  if (rc == 0 && store == 1) obj->priv->sourceBytes[id] |= source;
  return rc;
}

int optParseOption(optionObject *obj, char *rest, char *name, int lineNumber, int store,
                   uint8_t source) {
  if (name == nullptr || name[0] == 0) return RC_INVALID;
  const uint16_t id = optFindIdByName(name);
  // This option cannot be stored through its row; its own code tells the caller that the name was
  // met.
  if (id == OPT_OPTFILE) return OPT_RC_OPTFILE;
  return optSetOption(obj, rest, name, lineNumber, store, source, id);
}

int optParseOptionLine(optionObject *obj, const char *line, int store, uint8_t source) {
  if (line == nullptr) return RC_INVALID_PARM;
  std::string copy(line);
  char *cursor = copy.data();
  char name[OPT_WORD_SIZE];
  // Moves the cursor past the name, so what remains of the private copy is the value. Line number
  // 0 is passed on because the text does not come from a file.
  optTok(&cursor, name, sizeof name);
  return optParseOption(obj, cursor, name, 0, store, source);
}

int optParseLineAnyClient(optionObject *obj, const char *line, int store, uint8_t source) {
  if (!optObjUsable(obj)) return RC_INVALID_PARM;
  const uint32_t validMode = obj->priv->validMode;
  const int clitype = obj->priv->clitype;
  // Opens both masks that optSetOption tests, so options of any client and any file kind are
  // taken; the environment mask still applies.
  obj->priv->clientType = CLIENT_ANY;
  obj->priv->validMode = VALID_ANY;
  int rc = optParseOptionLine(obj, line, store, source);
  // The client type is derived again from the saved clitype, and validMode is put back after it,
  // on success and failure alike. An error from the line itself takes precedence over one from
  // this step.
  const int back = optSetClientType(obj, clitype);
  obj->priv->validMode = validMode;
  return rc != 0 ? rc : back;
}
