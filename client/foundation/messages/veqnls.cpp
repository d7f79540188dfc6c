// Messages by number: reads the message repository (header, index, chains of
// 64-byte records), keeps the most recently used messages parsed in a ring,
// formats a message with its inserts and routes the text by call and
// severity. Owns the NLS global and its private data. Every length, index
// and record number read from the repository is checked before use; a text
// that does not check out is treated as a message that cannot be read.

#include "veqnls.h"

#include "drivetable.h"
#include "nlsfmt.h"
#include "nltext.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <atomic>
#include <new>

namespace {

NlsGlobal g_nls;
psMutex g_nlsLock;
bool g_lockReady = false;
const NlsLogSettings *g_logSettings = nullptr;
NlsPrefixedHook g_prefixedHook = nullptr;

// Severities K to S are shown with their "VEQnnnnX " prefix.
bool carriesPrefix(int severity) { return severity >= NL_SEV_INFO - 1 && severity <= NL_SEV_SEVERE; }

// Whether the process is a client of the programming interface, which
// has no console lines of its own.
bool apiClient() { return g_logSettings && nlLogClientType(g_logSettings) == NL_CLIENT_TYPE_API; }

// The error-log writing switch: on from start-up; read by the log writers
// on any thread.
std::atomic<int> g_logging{1};

constexpr int kMaxSegments = 256;  // a chain longer than this is corrupt
const char kUnknownText[] = "?????";

nlsPrivData *priv() { return g_nls.privData; }

// Error lines of the reader go to the severity-E callback or standard output,
// and to the trace under NLS.
void reportError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void reportError(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  nlSendToOutput(NL_SEV_ERROR, text);
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "%s", text);
}

// ---- Stored text layout ----

// Finds the terminator of a string starting at p within end; false if none.
bool terminated(const char *p, const char *end, size_t *len) {
  const void *z = std::memchr(p, '\0', static_cast<size_t>(end - p));
  if (!z) return false;
  *len = static_cast<size_t>(static_cast<const char *>(z) - p);
  return true;
}

bool isValueType(int type) { return type >= 0 && type <= 3; }

// Whether a conversion can format a value of a descriptor type: a text for
// type 0, a 32-bit number for types 1 and 2 (any integer conversion: a long
// one gets the value widened), a double for type 3.
bool convFitsType(const NlConv &c, int type) {
  NlArgKind k = nlConvArgKind(c);
  switch (type) {
  case 0: return k == NL_ARG_STRING;
  case 1:
  case 2: return k >= NL_ARG_INT && k <= NL_ARG_ULLONG;
  case 3: return k == NL_ARG_DOUBLE;
  default: return false;
  }
}

// Checks a descriptor's conversion string. valueType is the type of the
// value it formats: its own for types 0-3; for any other type the value of
// the previous insert in call order, formatted again (-1 when there is
// none). A descriptor formats at most one value, exactly one when it takes
// its own, and its "*" widths are the count of integers it consumes.
bool checkDescriptor(const char *conv, size_t len, int count, int type, int valueType) {
  const char *p = conv, *end = conv + len;
  int values = 0, stars = 0;
  while (p < end) {
    if (*p != '%') {
      ++p;
      continue;
    }
    NlConv c;
    if (!nlParseConv(p, end, &c)) return false;
    p += c.specLen;
    if (c.conv == '%') continue;
    ++values;
    stars += c.stars;
    if (!convFitsType(c, valueType)) return false;
  }
  if (values > 1 || stars != count) return false;
  return values == 1 || !isValueType(type);
}

} // namespace

int nlParseStructured(const char *text, size_t len, NlStructParts *parts) {
  const char *end = text + len;
  if (len < 2) return -1;
  int n = static_cast<uint8_t>(text[1]);
  if (n > NL_MAX_INSERTS) return -1;
  const char *p = text + 2;
  if (static_cast<size_t>(end - p) < static_cast<size_t>(n)) return -1;
  const uint8_t *order = reinterpret_cast<const uint8_t *>(p);
  bool seen[NL_MAX_INSERTS] = {};
  for (int d = 0; d < n; ++d) {
    // Each argument fills a distinct insert, so every insert gets a value.
    if (order[d] >= n || seen[order[d]]) return -1;
    seen[order[d]] = true;
  }
  p += n;
  parts->n = n;
  parts->order = order;
  int args = 0;
  for (int k = 0; k < n; ++k) {
    if (end - p < 2) return -1;
    int count = static_cast<uint8_t>(p[0]);
    int type = static_cast<uint8_t>(p[1]);
    p += 2;
    size_t clen;
    if (count > 2 || !terminated(p, end, &clen)) return -1;
    parts->desc[k] = {count, type, p, clen};
    args += count + (isValueType(type) ? 1 : 0);
    p += clen + 1;
  }
  // The descriptors are formatted in call order, which decides the value a
  // descriptor without one of its own formats again.
  int lastType = -1;
  for (int d = 0; d < n; ++d) {
    const auto &desc = parts->desc[order[d]];
    int valueType = isValueType(desc.type) ? desc.type : lastType;
    if (!checkDescriptor(desc.conv, desc.convLen, desc.count, desc.type, valueType)) return -1;
    lastType = valueType;
  }
  for (int k = 0; k <= n; ++k) {
    size_t plen;
    if (p >= end || !terminated(p, end, &plen)) return -1;
    parts->piece[k] = p;
    parts->pieceLen[k] = plen;
    p += plen + 1;
  }
  return args;
}

namespace {

int checkPlain(const char *text, size_t len) {
  const char *end = text + len;
  size_t flen;
  if (len < 1 || !terminated(text + 1, end, &flen)) return -1;
  const char *p = text + 1, *fend = text + 1 + flen;
  int args = 0;
  while (p < fend) {
    if (*p != '%') {
      ++p;
      continue;
    }
    NlConv c;
    if (!nlParseConv(p, fend, &c)) return -1;
    p += c.specLen;
    if (c.conv != '%') args += 1 + c.stars;
  }
  return args;
}

} // namespace

size_t nlMsgPrefixLen(const nlsMsg *m) {
  return m->severity >= 3 && m->severity <= 7 ? NL_PREFIX_LEN : 0;
}

namespace {

// ---- Cache ring ----

void unlinkEntry(nlsMsg *m) {
  nlsPrivData *pd = priv();
  if (m->next == m) {
    pd->cacheHead = nullptr;
  } else {
    m->prev->next = m->next;
    m->next->prev = m->prev;
    if (pd->cacheHead == m) pd->cacheHead = m->next;
  }
  m->next = m->prev = nullptr;
}

void insertAtHead(nlsMsg *m) {
  nlsPrivData *pd = priv();
  if (!pd->cacheHead) {
    m->next = m->prev = m;
  } else {
    nlsMsg *h = pd->cacheHead;
    m->next = h;
    m->prev = h->prev;
    h->prev->next = m;
    h->prev = m;
  }
  pd->cacheHead = m;
}

void flushCache() {
  nlsPrivData *pd = priv();
  if (!pd) return;
  while (pd->cacheHead) {
    nlsMsg *m = pd->cacheHead;
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "Flushing cache entry for message: %d\n", m->number);
    unlinkEntry(m);
    vdmemFree(m, __FILE__, __LINE__);
  }
}

// ---- Repository reading ----

bool readAt(FILE *f, long offset, void *buf, size_t n) {
  if (std::fseek(f, offset, SEEK_SET) != 0) return false;
  return std::fread(buf, 1, n, f) == n;
}

void closeRepository() {
  nlsPrivData *pd = priv();
  if (pd && pd->repos) {
    std::fclose(pd->repos);
    pd->repos = nullptr;
  }
}

// The message-layer side of the trace facility's hooks.
int traceFormatMsg(char *buf, size_t cap, int number, va_list inserts) {
  if (!priv() || !buf || cap == 0) return -1;
  nlLock();
  nlsMsg *m = nlFindMsg(number);
  int rc = -1;
  if (m) {
    va_list copy;
    va_copy(copy, inserts);
    long len = nlFormatMsg(m, buf, cap, copy);
    rc = len < 0 ? -1 : static_cast<int>(len);
    va_end(copy);
  }
  nlUnlock();
  return rc;
}

void traceShowMsg(int number, va_list inserts) {
  va_list copy;
  va_copy(copy, inserts);
  nlVPrintf(stdout, number, copy);
  va_end(copy);
}

int traceLogLine(const char *text) { return LogMsg(text); }

const TrMessageHooks kTraceHooks = {traceFormatMsg, traceShowMsg, traceLogLine};

} // namespace

// ---- Lock and output ----

void nlLock() {
  if (g_lockReady) psMutexLock(&g_nlsLock);
}

void nlUnlock() {
  if (g_lockReady) psMutexUnlock(&g_nlsLock);
}

void nlSendToOutput(int severity, const char *text) {
  // A text sent as it stands (a log that moved, a repository that cannot be
  // read) starts on a line of its own like any message with its prefix.
  if (!apiClient()) nlCallPrefixedHook(severity);
  NlsOutputFn fn = severity >= 0 && severity < NL_SEV_COUNT ? g_nls.callbacks[severity] : nullptr;
  if (fn)
    fn(text);
  else
    nlPutText(text, stdout);
}

// ---- Global ----

NlsGlobal *nlGetGlobal() { return &g_nls; }

NlsGlobal *nlGlobalInit(const NlsOutputFn callbacks[NL_SEV_COUNT]) {
  std::memset(&g_nls, 0, sizeof g_nls);
  g_nls.strVector = nlTextNewVector();
  void *mem = vdmemAlloc(static_cast<long>(sizeof(nlsPrivData)), __FILE__, __LINE__);
  if (mem) {
    std::memset(mem, 0, sizeof(nlsPrivData));
    g_nls.privData = static_cast<nlsPrivData *>(mem);
    g_nls.privData->schedAtLineStart = 1;
  }
  psMutexInit(&g_nlsLock);
  g_lockReady = true;
  g_logging.store(1);
  if (callbacks)
    for (int i = 0; i < NL_SEV_COUNT; ++i) g_nls.callbacks[i] = callbacks[i];
  trSetMessageHooks(&kTraceHooks);
  return &g_nls;
}

void nlGlobalTerm() {
  trSetMessageHooks(nullptr);
  nlTextFreeVector(g_nls.strVector);
  nlsPrivData *pd = priv();
  if (pd) {
    flushCache();
    closeRepository();
    if (pd->errorLogPath) vdmemFree(pd->errorLogPath, __FILE__, __LINE__);
    if (pd->reposPath) vdmemFree(pd->reposPath, __FILE__, __LINE__);
    vdmemFree(pd, __FILE__, __LINE__);
  }
  g_nls.privData = nullptr;
  g_nls.strVector = nullptr;
  if (g_lockReady) psMutexDestroy(&g_nlsLock);
  g_lockReady = false;
}

void nlSetLogSettings(const NlsLogSettings *settings) { g_logSettings = settings; }

void nlSetPrefixedHook(NlsPrefixedHook hook) { g_prefixedHook = hook; }

void nlCallPrefixedHook(int severity) {
  if (g_prefixedHook && carriesPrefix(severity)) g_prefixedHook();
}
const NlsLogSettings *nlGetLogSettings() { return g_logSettings; }
void nlSetLogging(int on) { g_logging.store(on ? 1 : 0); }
int nlGetLogging() { return g_logging.load(); }

// ---- Repository ----

int NLInit(const char *reposPath, int cacheSize, const char *errorLogPath, void *) {
  nlsPrivData *pd = priv();
  if (!pd) return RC_NLS_CANT_OPEN;
  nlTextSetCodePageFlags(&g_nls);
  if (pd->reposPath) vdmemFree(pd->reposPath, __FILE__, __LINE__);
  pd->reposPath = nullptr;
  if (reposPath) {
    size_t n = std::strlen(reposPath) + 1;
    pd->reposPath = static_cast<char *>(vdmemAlloc(static_cast<long>(n), __FILE__, __LINE__));
    if (pd->reposPath) std::memcpy(pd->reposPath, reposPath, n);
  }
  pd->cacheSize = cacheSize < 1 ? 1 : cacheSize;
  nlSetErrorLogPath(errorLogPath);
  flushCache();
  closeRepository();

  FILE *f = reposPath ? platFopen(reposPath, "rb") : nullptr;
  if (!f) {
    reportError("VEQ0101E NLInit: Unable to open message repository '%s'.\n",
                reposPath ? reposPath : "");
    return RC_NLS_CANT_OPEN;
  }
  uint8_t header[NL_HEADER_SIZE];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) {
    std::fclose(f);
    reportError("VEQ0103E NLInit: Error trying to read header record from message repository "
                "'%s'.\n",
                reposPath);
    return RC_NLS_BAD_HEADER;
  }
  if (std::memcmp(header + NL_MARK_OFFSET, NL_MARK, sizeof NL_MARK) != 0) {
    std::fclose(f);
    reportError("VEQ0113E NLInit: Message repository '%s' has an invalid control record.\n",
                reposPath);
    return RC_NLS_BAD_CONTROL;
  }
  pd->repos = f;
  // The date code is a signed byte, the time and number codes are not.
  int dateFmt = static_cast<int8_t>(header[NL_DATEFMT_OFFSET]);
  int timeFmt = header[NL_TIMEFMT_OFFSET];
  int numFmt = header[NL_NUMFMT_OFFSET];
  pd->reposDateFormat = dateFmt;
  pd->reposTimeFormat = timeFmt;
  pd->reposNumberFormat = numFmt;
  // A format the user gave stays; the others become the repository's, in
  // the option values as in the string vector.
  const NlsLogSettings *values = g_logSettings;
  if (!g_nls.dateFormatGiven) {
    if (values && values->dateFormat) *values->dateFormat = dateFmt;
    nlTextSetDateFormat(dateFmt);
  }
  if (!g_nls.timeFormatGiven) {
    if (values && values->timeFormat) *values->timeFormat = timeFmt;
    nlTextSetTimeFormat(timeFmt);
  }
  if (!g_nls.numberFormatGiven) {
    if (numFmt < NL_NUMFMT_FIRST || numFmt > NL_NUMFMT_LAST) {
      reportError("VEQ0112E NLInit: Invalid default number format.\n");
      return RC_NLS_BAD_NUMFORMAT;
    }
    if (values && values->numberFormat) *values->numberFormat = numFmt;
    nlTextSetNumberFormat(numFmt);
  }
  return RC_OK;
}

void NLTerm() {
  nlsPrivData *pd = priv();
  if (!pd) return;
  if (pd->repos) std::fflush(pd->repos);
  closeRepository();
  if (pd->errorLogPath) vdmemFree(pd->errorLogPath, __FILE__, __LINE__);
  pd->errorLogPath = nullptr;
  if (pd->reposPath) vdmemFree(pd->reposPath, __FILE__, __LINE__);
  pd->reposPath = nullptr;
  pd->schedLog = nullptr;
}

void nlGetReposDefaults(int *dateFormat, int *timeFormat, int *numberFormat) {
  nlsPrivData *pd = priv();
  if (dateFormat) *dateFormat = pd ? pd->reposDateFormat : 0;
  if (timeFormat) *timeFormat = pd ? pd->reposTimeFormat : 0;
  if (numberFormat) *numberFormat = pd ? pd->reposNumberFormat : 0;
}

uint16_t ReadIndex(unsigned number) {
  nlsPrivData *pd = priv();
  if (!pd || !pd->repos) return 0;
  const char *path = pd->reposPath ? pd->reposPath : "";
  // Message numbers are 16-bit and start at 1; others have no index entry.
  if (number < 1 || number > 0xFFFF) {
    reportError("VEQ0106E ReadIndex: Message index not found for message %u.\n", number);
    return 0;
  }
  long offset = static_cast<long>((number + 31) * 2);
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "ReadIndex: indexOffset = %u\n", (number + 31) * 2);
  uint8_t entry[2];
  if (!readAt(pd->repos, offset, entry, 2)) {
    reportError("VEQ0105E ReadIndex: Error trying to read index for message %u from repository "
                "'%s'.\n",
                number, path);
    return 0;
  }
  uint16_t index = static_cast<uint16_t>(entry[0] | entry[1] << 8);
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "ReadIndex: msgIndex = %u\n", index);
  if (index == 0)
    reportError("VEQ0106E ReadIndex: Message index not found for message %u.\n", number);
  return index;
}

nlsMsg *ReadMsg(unsigned number, unsigned record) {
  nlsPrivData *pd = priv();
  if (!pd || !pd->repos || record == 0) return nullptr;
  const char *path = pd->reposPath ? pd->reposPath : "";
  FILE *f = pd->repos;
  long offset = static_cast<long>(record - 1) * static_cast<long>(NL_RECORD_SIZE);
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "ReadMsg: recOffset = %lu (%lX)\n",
                       static_cast<unsigned long>(offset), static_cast<unsigned long>(offset));
  if (std::fseek(f, offset, SEEK_SET) != 0) {
    reportError("VEQ0107E ReadMsg: Error trying to read header for message %u from repository "
                "'%s'.\n",
                number, path);
    return nullptr;
  }
  char *work = pd->work;
  size_t used = 0, pfx = 0;
  int severity = 0;
  char response[NL_MAX_RESPONSE + 1] = {};
  bool more = true;
  for (int seg = 0; more; ++seg) {
    uint8_t hw[2];
    if (seg >= kMaxSegments) {
      reportError("VEQ0123E ReadMsg: Message %u in repository '%s' is chained over more than %d "
                  "segments; the repository is damaged.\n",
                  number, path, kMaxSegments);
      return nullptr;
    }
    if (std::fread(hw, 1, 2, f) != 2) {
      reportError("VEQ0107E ReadMsg: Error trying to read header for message %u from "
                  "repository '%s'.\n",
                  number, path);
      return nullptr;
    }
    uint16_t hdr = static_cast<uint16_t>(hw[0] | hw[1] << 8);
    size_t textLen = hdr & NL_SEG_LEN_MASK;
    size_t respLen = (hdr >> NL_SEG_RESP_SHIFT) & NL_SEG_RESP_MASK;
    severity = (hdr >> NL_SEG_SEV_SHIFT) & NL_SEG_SEV_MASK;
    more = (hdr & NL_SEG_MORE) != 0;
    if (TR_NLS) {
      trPrintf(__FILE__, __LINE__, "ReadMsg: Msg hdr = %04hX : %.2X%.2X\n", hdr, hw[0], hw[1]);
      trPrintf(__FILE__, __LINE__, "ReadMsg: Severity = %X, Length = %d, resplen= %d\n",
               severity, static_cast<int>(textLen), static_cast<int>(respLen));
    }
    if (respLen > 0) {
      if (std::fread(response, 1, respLen, f) != respLen) {
        reportError("VEQ0119E ReadMsg: Error trying to read response string for message %u "
                    "from repository '%s'.\n",
                    number, path);
        return nullptr;
      }
      response[respLen] = '\0';
    }
    if (severity > 2 && pfx == 0 && used == 0) {
      std::snprintf(work, NL_PREFIX_LEN + 1, "VEQ%04u%c ", number % 10000,
                    NL_SEVERITY_LETTERS[severity]);
      pfx = used = NL_PREFIX_LEN;
      if (TR_NLS) trPrintf(__FILE__, __LINE__, "ReadMsg: prefixLen = %d\n", static_cast<int>(pfx));
    }
    // The stored text carries its own terminators, so prefix and text may
    // fill the work buffer to its last byte.
    if (textLen > NL_WORK_SIZE - used || std::fread(work + used, 1, textLen, f) != textLen) {
      reportError("VEQ0108E ReadMsg: Error trying to read text for message %u from repository "
                  "'%s'.\n",
                  number, path);
      return nullptr;
    }
    used += textLen;
  }
  // The prefix belongs to severities 3-7 of the final segment; a chain whose
  // severities disagree is not one of ours.
  bool wantPrefix = severity >= 3 && severity <= 7;
  const int argCount = nlCheckMsgText(work + pfx, used - pfx);
  if (wantPrefix != (pfx != 0) || argCount < 0) {
    reportError("VEQ0120E ReadMsg: Message %u in repository '%s' has an invalid text.\n", number,
                path);
    return nullptr;
  }
  size_t bytes = offsetof(nlsMsg, text) + used + 1;
  void *mem = vdmemAlloc(static_cast<long>(bytes), __FILE__, __LINE__);
  if (!mem) {
    reportError("VEQ0109E ReadMsg: Insufficient memory for allocation of message structure.\n");
    return nullptr;
  }
  nlsMsg *m = static_cast<nlsMsg *>(mem);
  m->prev = m->next = nullptr;
  m->number = static_cast<uint16_t>(number);
  m->severity = static_cast<uint8_t>(severity);
  m->argCount = argCount;
  std::memcpy(m->response, response, sizeof response);
  m->textLen = used;
  std::memcpy(m->text, work, used);
  m->text[used] = '\0';
  return m;
}

namespace {

// A message read from the repository with its text (up to its terminator)
// converted from the repository's page to the ANSI page. The converted text
// may be longer (an OEM byte is two or three bytes in UTF-8): the message
// then moves to a record with room for it. Null when there is no memory.
nlsMsg *convertedFromRepository(nlsMsg *m) {
  const size_t at = nlMsgPrefixLen(m) + 1;
  const char *text = m->text + at;
  const size_t len = std::strlen(text);
  const std::string converted = nlTextConvertedRepos(text);
  if (converted.size() <= len) {
    // In place, the rest of the record where it was.
    std::memcpy(m->text + at, converted.data(), converted.size());
    m->text[at + converted.size()] = '\0';
    return m;
  }
  const size_t rest = m->textLen - at - len;  // from the text's terminator on
  const size_t used = at + converted.size() + rest;
  auto *grown = static_cast<nlsMsg *>(vdmemAlloc(static_cast<long>(offsetof(nlsMsg, text) + used + 1), __FILE__, __LINE__));
  if (grown) {
    std::memcpy(grown, m, offsetof(nlsMsg, text));
    std::memcpy(grown->text, m->text, at);
    std::memcpy(grown->text + at, converted.data(), converted.size());
    std::memcpy(grown->text + at + converted.size(), m->text + at + len, rest);
    grown->text[used] = '\0';
    grown->textLen = used;
  }
  vdmemFree(m, __FILE__, __LINE__);
  return grown;
}

} // namespace

nlsMsg *nlFindMsg(int number) {
  nlsPrivData *pd = priv();
  if (!pd) return nullptr;
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "Searching for message number: %d\n", number);
  int count = 0;
  if (nlsMsg *h = pd->cacheHead) {
    nlsMsg *m = h;
    do {
      assert(m->next != NULL && "nlsMsgP->next != NULL");
      assert(m->prev != NULL && "nlsMsgP->prev != NULL");
      ++count;
      if (m->number == number) {
        if (TR_NLS) trPrintf(__FILE__, __LINE__, "Found message: %d in cache.\n", number);
        unlinkEntry(m);
        insertAtHead(m);
        return m;
      }
      m = m->next;
    } while (m != h);
  }
  if (!pd->repos || number < 1 || number > 0xFFFF) return nullptr;
  uint16_t record = ReadIndex(static_cast<unsigned>(number));
  if (record == 0) return nullptr;
  nlsMsg *m = ReadMsg(static_cast<unsigned>(number), record);
  if (!m) return nullptr;
  if (g_nls.reposInOem && m->textLen > nlMsgPrefixLen(m) + 1) {
    m = convertedFromRepository(m);
    if (!m) return nullptr;
  }
  if (count >= pd->cacheSize && pd->cacheHead) {
    nlsMsg *tail = pd->cacheHead->prev;
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "Deleting message: %d from the cache.\n", tail->number);
    unlinkEntry(tail);
    vdmemFree(tail, __FILE__, __LINE__);
  }
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "Adding message: %d to the cache.\n", number);
  insertAtHead(m);
  return m;
}

int nlGetMsgResponse(int number, char *buffer, size_t size) {
  if (!priv() || !buffer || size == 0) return -1;
  nlLock();
  nlsMsg *m = nlFindMsg(number);
  int rc = -1;
  if (m) {
    std::snprintf(buffer, size, "%s", m->response);
    rc = 0;
  }
  nlUnlock();
  return rc;
}

// ---- Texts ----

int nlCheckMsgText(const char *text, size_t len) {
  if (!text || len == 0) return -1;
  if (text[0] != '\0') return checkPlain(text, len);
  NlStructParts parts;
  return nlParseStructured(text, len, &parts);
}

int nlMsgArgCount(const nlsMsg *msg) {
  if (!msg) return -1;
  // Every message is counted as it is read (a text that does not count is
  // not let in): formatting one does not parse its text again for it.
  return msg->argCount;
}

namespace {

// Formats a run of stored text, literal bytes and conversions checked when
// the message was read, appending to out at *pos.
bool formatRun(const char *p, const char *end, NlArgSource &args, char *out, size_t size,
               size_t *pos) {
  while (p < end) {
    if (*p != '%') {
      const char *lit = p;
      while (p < end && *p != '%') ++p;
      nlAppendText(lit, static_cast<size_t>(p - lit), out, size, pos);
      continue;
    }
    if (end - p >= 2 && p[1] == 's') {
      // A plain text, most conversions of an object line: appended as the
      // conversion would append it, without parsing or copying the conversion's text.
      if (!nlFormatPlainText(args, out, size, pos)) return false;
      p += 2;
      continue;
    }
    NlConv c{};
    (void)nlParseConv(p, end, &c);  // checked when the message was read
    char spec[NL_WORK_SIZE];
    std::memcpy(spec, p, c.specLen);
    spec[c.specLen] = '\0';
    if (!nlFormatConv(c, spec, args, out, size, pos)) return false;
    p += c.specLen;
  }
  return true;
}

bool isIntKind(NlArgKind k) { return k >= NL_ARG_INT && k <= NL_ARG_ULLONG; }
bool isUnsignedKind(NlArgKind k) {
  return k == NL_ARG_UINT || k == NL_ARG_ULONG || k == NL_ARG_ULLONG;
}

// The arguments of one structured insert, taken for its descriptor from
// the caller's: first its "*" widths, then its value. Types 1 and 2 take a
// 32-bit number, widened when the conversion is a long one the way it
// would be where such repositories come from (a long of 32 bits): the
// conversion's signedness decides how the 32 bits are read. Types 0 and 3
// take a text or a double. Any other type takes no value and formats the
// previous insert's value again, in call order.
class InsertSource final : public NlArgSource {
 public:
  explicit InsertSource(NlArgSource &callers) : callers_(callers) {}
  void begin(const NlStructParts::Desc &desc) {
    desc_ = &desc;
    starsLeft_ = desc.count;
  }
  bool take(NlArgKind want, NlArg *out) override {
    if (starsLeft_ > 0) {
      --starsLeft_;
      return callers_.take(NL_ARG_INT, out);
    }
    if (!isValueType(desc_->type)) return reuse(want, out);
    bool number = desc_->type == 1 || desc_->type == 2;
    NlArgKind takeAs = !number ? want : isUnsignedKind(want) ? NL_ARG_UINT : NL_ARG_INT;
    if (!callers_.take(takeAs, out)) return false;
    last_ = *out;
    lastIsNumber_ = number;
    haveLast_ = true;
    if (number) widen(want, out);
    return true;
  }

 private:
  bool reuse(NlArgKind want, NlArg *out) const {
    if (!haveLast_) return false;
    bool fits = isIntKind(want) ? isIntKind(last_.kind)
                                : want == last_.kind ||
                                      (want == NL_ARG_POINTER && last_.kind == NL_ARG_STRING);
    if (!fits) return false;
    *out = last_;
    if (lastIsNumber_) widen(want, out);
    return true;
  }
  // A value the caller gave in 32 bits or fewer, for a wider conversion.
  static void widen(NlArgKind want, NlArg *a) {
    if (a->kind != NL_ARG_INT && a->kind != NL_ARG_UINT) return;
    if (want == NL_ARG_LONG || want == NL_ARG_LLONG) {
      a->i = static_cast<int32_t>(static_cast<uint32_t>(a->u));
      a->kind = want;
    } else if (want == NL_ARG_ULONG || want == NL_ARG_ULLONG) {
      a->u = static_cast<uint32_t>(a->u);
      a->kind = want;
    }
  }

  NlArgSource &callers_;
  const NlStructParts::Desc *desc_ = nullptr;
  int starsLeft_ = 0;
  NlArg last_{};
  bool lastIsNumber_ = false;
  bool haveLast_ = false;
};

// Formats the message with arguments from the source. False when an
// argument is missing or of the wrong kind; out then holds what was done.
bool formatWith(const nlsMsg *msg, char *out, size_t size, NlArgSource &args, size_t *len) {
  size_t pos = 0;
  *len = 0;
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!msg) return false;
  size_t pfx = nlMsgPrefixLen(msg);
  nlAppendText(msg->text, pfx, out, size, &pos);
  const char *text = msg->text + pfx;
  size_t textLen = msg->textLen - pfx;
  if (text[0] != '\0') {
    // The text was checked when it was read (its count says so): it is
    // not parsed a second time before every line it formats.
    if (msg->argCount < 0) return false;
    const char *format = text + 1;
    if (!formatRun(format, format + std::strlen(format), args, out, size, &pos)) return false;
    *len = pos;
    return true;
  }
  NlStructParts parts;
  nlsPrivData *pd = priv();
  if (nlParseStructured(text, textLen, &parts) < 0 || !pd) return false;
  // Each argument, in call order, fills the insert its order byte names;
  // the check on reading matched each conversion to its descriptor's type.
  size_t areaUsed = 0;
  for (int k = 0; k < NL_MAX_INSERTS; ++k) pd->insertTable[k] = "";
  InsertSource insertArgs(args);
  for (int d = 0; d < parts.n; ++d) {
    int k = parts.order[d];
    const auto &desc = parts.desc[k];
    char *slot = pd->inserts + areaUsed;
    size_t slotSize = sizeof pd->inserts - areaUsed;
    size_t slotPos = 0;
    slot[0] = '\0';
    insertArgs.begin(desc);
    if (!formatRun(desc.conv, desc.conv + desc.convLen, insertArgs, slot, slotSize, &slotPos))
      return false;
    pd->insertTable[k] = slot;
    areaUsed += slotPos + 1 < slotSize ? slotPos + 1 : slotSize;
    if (areaUsed >= sizeof pd->inserts) areaUsed = sizeof pd->inserts - 1;
  }
  nlAppendText(parts.piece[0], parts.pieceLen[0], out, size, &pos);
  for (int k = 0; k < parts.n; ++k) {
    nlAppendText(pd->insertTable[k], std::strlen(pd->insertTable[k]), out, size, &pos);
    nlAppendText(parts.piece[k + 1], parts.pieceLen[k + 1], out, size, &pos);
  }
  *len = pos;
  return true;
}

} // namespace

int nlMsgArgKinds(const nlsMsg *msg, NlArgKind *kinds, size_t max) {
  int count = nlMsgArgCount(msg);
  if (count < 0 || !kinds) return count;
  size_t n = 0;
  auto add = [&](NlArgKind k) {
    if (n < max) kinds[n] = k;
    ++n;
  };
  // type: the descriptor type of a structured insert, -1 for a plain text.
  auto addConv = [&](const char *p, const char *end, int type) {
    while (p < end) {
      if (*p != '%') {
        ++p;
        continue;
      }
      NlConv c;
      (void)nlParseConv(p, end, &c);  // every conversion was checked when the message was read
      p += c.specLen;
      if (c.conv == '%') continue;
      for (int i = 0; i < c.stars; ++i) add(NL_ARG_INT);
      NlArgKind k = nlConvArgKind(c);
      if (type == 1 || type == 2)
        add(isUnsignedKind(k) ? NL_ARG_UINT : NL_ARG_INT);  // a 32-bit number
      else if (type < 0 || isValueType(type))
        add(k);
    }
  };
  const char *text = msg->text + nlMsgPrefixLen(msg);
  if (text[0] != '\0') {
    addConv(text + 1, text + 1 + std::strlen(text + 1), -1);
  } else {
    NlStructParts parts;
    nlParseStructured(text, msg->textLen - nlMsgPrefixLen(msg), &parts);
    for (int d = 0; d < parts.n; ++d) {
      const auto &desc = parts.desc[parts.order[d]];
      addConv(desc.conv, desc.conv + desc.convLen, desc.type);
    }
  }
  return count;
}

long nlFormatMsg(const nlsMsg *msg, char *out, size_t size, va_list inserts) {
  va_list copy;
  va_copy(copy, inserts);
  NlVaSource src(&copy);
  size_t len;
  bool ok = formatWith(msg, out, size, src, &len);
  va_end(copy);
  if (!ok && out && size) out[0] = '\0';
  return ok ? static_cast<long>(len) : -1;
}

long nlFormatMsgArgs(const nlsMsg *msg, char *out, size_t size, const NlArg *args, size_t count) {
  if (!out || size == 0 || !msg) return -1;
  out[0] = '\0';
  int declared = nlMsgArgCount(msg);
  if (declared < 0) {  // the reader lets no such text into the cache
    reportError("VEQ0120E nlFormatMsg: Message %u has an invalid text.\n", msg->number);
    return -1;
  }
  // Too few inserts, or inserts of another kind than the text declares, are
  // refused; inserts beyond the declared ones are ignored, as C ignores
  // surplus arguments.
  if (static_cast<size_t>(declared) > count) {
    reportError("VEQ0121E nlFormatMsg: Message %u takes %d inserts, %d given.\n", msg->number,
                declared, static_cast<int>(count));
    return -1;
  }
  NlArraySource src(args, count);
  size_t len;
  if (!formatWith(msg, out, size, src, &len)) {
    reportError("VEQ0122E nlFormatMsg: Insert %d of message %u is not of the kind its text "
                "declares.\n",
                static_cast<int>(src.used()) + 1, msg->number);
    out[0] = '\0';
    return -1;
  }
  return static_cast<long>(len);
}

long nlFormatMsgNumber(int number, char *out, size_t size, const NlArg *args, size_t count) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  if (!priv()) return -1;
  nlLock();
  nlsMsg *m = nlFindMsg(number);
  long len = m ? nlFormatMsgArgs(m, out, size, args, count) : -1;
  nlUnlock();
  return len;
}

// ---- Message calls ----

namespace {

// Schedule log, then error log: the order the calls route in.
void routeToLogs(int severity, const char *text, bool schedule) {
  if (schedule && g_nls.schedulerMode == 1 && g_logSettings) LogSchedMsg(text);
  if (severity > NL_SEV_INFO && priv()->errorLogPath) LogMsg(text);
}

// Inserts of one call: a counted array or a va_list.
struct Inserts {
  const NlArg *args;
  size_t count;
  va_list *va;
  long format(const nlsMsg *m, char *out, size_t size) const {
    return va ? nlFormatMsg(m, out, size, *va) : nlFormatMsgArgs(m, out, size, args, count);
  }
};

enum class Dest { Output, Stream, Buffer, GetMsg, GetMsgPtr };

// One message call: look up, format, route. Returns the length, or -1 when
// the message is unknown or its inserts were refused.
long messageCall(Dest dest, int number, const Inserts &ins, FILE *stream, char *buffer,
                 size_t size) {
  nlsPrivData *pd = priv();
  nlLock();
  nlsMsg *m = nlFindMsg(number);
  long len = -1;
  if (m) {
    bool toWork = dest == Dest::Output || dest == Dest::Stream || dest == Dest::GetMsgPtr;
    char *out = toWork ? pd->work : buffer;
    size_t cap = toWork ? sizeof pd->work : size;
    len = ins.format(m, out, cap);
    if (len >= 0) {
      bool schedule = dest == Dest::Output || dest == Dest::Stream;
      routeToLogs(m->severity, out, schedule);
      const bool console = dest == Dest::Output || (dest == Dest::Stream && (stream == stdout || stream == stderr));
      // A message for a console stream ends an open line first (one for the
      // output does so in nlSendToOutput).
      if (console && dest != Dest::Output && !apiClient()) nlCallPrefixedHook(m->severity);
      if (dest == Dest::Output && !apiClient()) nlSendToOutput(m->severity, out);
      if (dest == Dest::Stream && stream) {
        if (!apiClient() || !console) nlPutText(out, stream);
      }
    }
  }
  nlUnlock();
  return len;
}

} // namespace

int nlVPrintf(FILE *, int number, va_list inserts) {
  if (!priv()) return 0;
  va_list copy;
  va_copy(copy, inserts);
  long len = messageCall(Dest::Output, number, {nullptr, 0, &copy}, nullptr, nullptr, 0);
  va_end(copy);
  return len < 0 ? 0 : static_cast<int>(len);
}

int nlPrintfArgs(int number, const NlArg *args, size_t count) {
  if (!priv()) return 0;
  long len = messageCall(Dest::Output, number, {args, count, nullptr}, nullptr, nullptr, 0);
  return len < 0 ? 0 : static_cast<int>(len);
}

int nlFprintfArgs(FILE *stream, int number, const NlArg *args, size_t count) {
  if (!priv() || g_nls.quiet) return 0;
  long len = messageCall(Dest::Stream, number, {args, count, nullptr}, stream, nullptr, 0);
  return len < 0 ? 0 : static_cast<int>(len);
}

int nlVSprintf(char *buffer, size_t size, int number, va_list inserts) {
  if (!priv() || g_nls.quiet || !buffer || size == 0) return 0;
  va_list copy;
  va_copy(copy, inserts);
  long len = messageCall(Dest::Buffer, number, {nullptr, 0, &copy}, nullptr, buffer, size);
  va_end(copy);
  return len < 0 ? 0 : static_cast<int>(len);
}

int nlSprintfArgs(char *buffer, size_t size, int number, const NlArg *args, size_t count) {
  if (!priv() || g_nls.quiet || !buffer || size == 0) return 0;
  long len = messageCall(Dest::Buffer, number, {args, count, nullptr}, nullptr, buffer, size);
  return len < 0 ? 0 : static_cast<int>(len);
}

int nlGetMsgArgs(int number, char *buffer, size_t size, const NlArg *args, size_t count) {
  if (!priv() || g_nls.quiet || !buffer || size == 0) return -1;
  long len = messageCall(Dest::GetMsg, number, {args, count, nullptr}, nullptr, buffer, size);
  if (len < 0) {
    std::snprintf(buffer, size, "%s", kUnknownText);
    return -1;
  }
  return 0;
}

const char *nlGetMsgPtrArgs(int number, const NlArg *args, size_t count) {
  nlsPrivData *pd = priv();
  if (!pd || g_nls.quiet) return nullptr;
  long len = messageCall(Dest::GetMsgPtr, number, {args, count, nullptr}, nullptr, nullptr, 0);
  if (len < 0) std::snprintf(pd->work, sizeof pd->work, "%s", kUnknownText);
  return pd->work;
}

bool nlKeepMsg(int number, NlKeptMsg *kept) {
  kept->text.clear();
  if (!priv() || g_nls.quiet) return false;
  nlLock();
  const nlsMsg *m = nlFindMsg(number);
  bool ok = false;
  if (m && m->argCount >= 0 && m->severity <= NL_SEV_INFO) {
    const size_t pfx = nlMsgPrefixLen(m);
    const char *text = m->text + pfx;
    // A structured text (its first byte 0) places its inserts by order
    // bytes: it is formatted the general way.
    if (text[0] != '\0') ok = kept->text.set(m->text, pfx, text + 1, std::strlen(text + 1));
    kept->number = number;
    kept->severity = m->severity;
  }
  nlUnlock();
  return ok;
}

long nlGetKept(const NlKeptMsg &kept, const char *const *texts, size_t count, char *buffer, size_t size) {
  if (!priv() || g_nls.quiet || !kept.text.ready() || count < kept.text.inserts() || !buffer || size == 0)
    return -1;
  // Nothing shared is touched: the text is the caller's, and a message of
  // this severity goes to no log from a buffer call.
  return kept.text.format(texts, count, buffer, size);
}

long nlPrintKept(const NlKeptMsg &kept, const char *const *texts, size_t count) {
  nlsPrivData *pd = priv();
  if (!pd || !kept.text.ready() || count < kept.text.inserts()) return -1;
  nlLock();
  const long len = kept.text.format(texts, count, pd->work, sizeof pd->work);
  if (len >= 0) {
    routeToLogs(kept.severity, pd->work, true);
    if (!apiClient()) nlSendToOutput(kept.severity, pd->work);
  }
  nlUnlock();
  return len;
}
