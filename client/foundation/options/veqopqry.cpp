// Applying the server's option set. Items are split with their lengths
// checked against the response; a value is applied through the ordinary
// option parser with the source SRC_SERVER or SRC_SRVFORCE, so the server
// can set nothing the options files could not. Never stops the walk for a
// refused item, never reads past an item.

#include "veqopqry.h"

#include "ntutil.h"
#include "optdeps.h"
#include "optparse.h"
#include "optshtab.h"
#include "pktsd.h"
#include "trace.h"
#include "vdrc.h"
#include "vddate.h"

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// These five options skip both gates in optApplyServerOption: the srvCanOverride flag of the name
// row and the test for a value the user has already set. Adding an id here therefore lets the
// server set that option even when force is 0 and an options file names it.
bool serverAlwaysApplies(int id) {
  return id == OPT_DOMAIN || id == OPT_EXCLUDE || id == OPT_INCLUDE || id == OPT_QUIET || id == OPT_VERBOSE;
}

// The option object is usable here only when its values, lookup and private parts all exist. The
// helpers further down dereference values and priv without a test of their own, so the public
// functions that lead to them ask this first. The two dump functions need fewer parts and make
// their own checks.
bool hasParts(optionObject *obj) { return obj && obj->values && obj->lookup && obj->priv; }

} // namespace

// The source is a set of bits, but the switch compares the whole value, so one bit gives its own
// name, 255 gives "Any" and a mix with no case of its own falls through to "Multi". All labels are
// padded to seven characters to keep the trace columns aligned.
const char *optSourceLabel(uint8_t source) {
  switch (source) {
    case SRC_DEFAULT: return "Default";
    case SRC_FILE: return "File   ";
    case SRC_SERVER: return "Server ";
    case SRC_SRVFORCE: return "SrvFrce";
    case SRC_APPL: return "Appl   ";
    case SRC_EDITOR: return "Editor ";
    case SRC_UPDUSR: return "Upd Usr";
    case SRC_UPDSYS: return "Upd Sys";
    case 255: return "Any    ";
    default: return "Multi  ";
  }
}

// Turns the combined INCLEXCL option into a plain include or exclude by reading the leading
// keyword and cutting it off the text in place. Any other id comes back unchanged with its text
// untouched. The result 0 means the text was refused, and optApplyServerItems skips the item on
// it. The text must be writable and terminated.
int ConvertInclExcl(int id, char *text) {
  if (id != OPT_INCLEXCL) return id;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "enter ConvertInclExcl: '%s'\n", text);
  char head[5] = {};
  // Only the first four characters are compared, in upper case, so "incl", "Include" and "INCLUDE"
  // all match. The loop stops at the terminator, and the zeroed fifth byte keeps head a valid
  // string for strcmp even when the text is shorter.
  for (int i = 0; i < 4 && text[i]; ++i) head[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  const char *blank = std::strchr(text, ' ');
  int newId = 0;
  if (std::strcmp(head, "INCL") == 0) newId = OPT_INCLUDE;
  else if (std::strcmp(head, "EXCL") == 0) newId = OPT_EXCLUDE;
  // A keyword with no blank after it has no pattern to apply, so it is refused just like an
  // unknown keyword. The text is left as it was in both cases.
  if (newId == 0 || !blank) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Illegal syntax found in INCLEXCL option: %s\n", text);
    return 0;
  }
  // Source and target overlap, which memmove allows and memcpy does not; the added 1 carries the
  // terminator along. The text "include *.obj" has its blank at index 7 and becomes " *.obj", with
  // the blank kept at the front. The result is never longer than the input, so the caller's buffer
  // is large enough.
  std::memmove(text, blank, std::strlen(blank) + 1);
  return newId;
}

// Applies one value on behalf of the server. The checks run from the object to the id, then the
// permission flag, then the user's own setting, and the first that fails decides the return code.
// Only after all of them is an option line built and handed to the parser, whose result is
// returned as it is. A null value counts as an empty text.
int optApplyServerOption(optionObject *obj, int id, const char *value, int force) {
  if (!hasParts(obj)) return RC_INVALID_PARM;
  // The range is tested before the lookup, so an id taken straight from a server item cannot reach
  // optLookupRow outside 0 to OPT_ID_LAST - 1.
  const OptNameEntry *row = id >= 0 && id < OPT_ID_LAST ? optLookupRow(obj->lookup, id) : nullptr;
  if (!row) return RC_OPT_INVALID;
  const bool always = serverAlwaysApplies(id);
  if (row->srvCanOverride == 0 && !always) return RC_OPT_SERVER_NOT_ALLOWED;
  // Without force a value from the options file, the application or the editor wins over the
  // server. A forced item skips this test but not the srvCanOverride test above, so force alone
  // does not open an option that is closed to the server.
  if (force == 0 && !always) {
    uint8_t src = 0;
    (void)optGetSource(obj, id, &src);  // an unknown id leaves 0: no source
    // The source is tested as bits, so one matching bit is enough even when others are set beside
    // it.
    if (src & (SRC_FILE | SRC_APPL | SRC_EDITOR)) return RC_OPT_USER_SET;
  }
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "validating server option(%s) value(%s)\n", row->name, value ? value : "");
  char line[optitem::kLineMax + 1];
  // The parser takes whole option lines, so the name and the value are joined again with a blank.
  // After ConvertInclExcl the value starts with a blank of its own, and the line then has two
  // between name and pattern.
  const int n = std::snprintf(line, sizeof line, "%s %s", row->name, value ? value : "");
  // snprintf returns the length the full line would have had, not what it stored. Comparing that
  // with kLineMax catches a line that was cut, so a shortened value is never parsed. A line of
  // exactly kLineMax characters still fits, because the buffer has one more byte for the
  // terminator.
  if (n < 0 || static_cast<size_t>(n) > optitem::kLineMax) return RC_STRING_TOO_LONG;
  // The source recorded here is what optIsServerForced later tests, so SRC_SRVFORCE must be passed
  // for forced items only.
  return optParseLineAnyClient(obj, line, 1, force ? SRC_SRVFORCE : SRC_SERVER);
}

// Reports through out whether the current value was forced by the server. The output is cleared
// before any check, so a caller that ignores the return code reads "not forced" after an error. A
// null out is accepted, and the call then only validates the object and the id.
int optIsServerForced(optionObject *obj, int id, int *out) {
  if (out) *out = 0;
  if (!hasParts(obj)) return RC_INVALID_PARM;
  if (id < 0 || id >= OPT_ID_LAST) return RC_OPT_INVALID;
  uint8_t src = 0;
  (void)optGetSource(obj, id, &src);  // an unknown id leaves 0: no source
  if (out) *out = (src & SRC_SRVFORCE) ? 1 : 0;
  return 0;
}

// Writes one option to the trace, with or without the server flag and source in front. It does not
// look at the TR_ flags itself, so callers decide when it should run. The caller passes the value
// as text, and it is not compared with what the object stores.
void optTraceOption(optionObject *obj, int id, const char *value, int withSource) {
  if (!hasParts(obj)) return;
  const OptNameEntry *row = id >= 0 && id < OPT_ID_LAST ? optLookupRow(obj->lookup, id) : nullptr;
  // An id out of range or without a name row is still traced, under the name "bogus", so the line
  // is not lost. The row may therefore be null further down and is tested before its flag is read.
  const std::string name = optLower(row ? row->name : "BOGUS");
  if (!value) value = "";
  if (withSource) {
    uint8_t src = 0;
    (void)optGetSource(obj, id, &src);  // an unknown id leaves 0: no source
    char source[24];
    // The number stays beside the label because "Multi" does not tell which bits are set. The
    // longest result is twelve characters, as in "0xff=Any    ", which leaves room in the 24
    // bytes.
    std::snprintf(source, sizeof source, "0x%.2x=%s", src, optSourceLabel(src));
    // The Y or N shows the row's flag alone. The options listed in serverAlwaysApplies are
    // accepted from the server whatever is printed here.
    trPrintf(__FILE__, __LINE__, "SrvCanOvrRde(%s) Src(%s) %20s %s\n", row && row->srvCanOverride == 1 ? "Y" : "N",
             source, name.c_str(), value);
  } else {
    trPrintf(__FILE__, __LINE__, "%20s %s\n", name.c_str(), value);
  }
}

// Walks the packed items of a server response and applies them one after another. Each item begins
// with a head holding its own length, an option id and a force flag, and the rest is text without
// a terminator. Items applied before a bad length stay applied when the walk gives up. The result
// 0 means the walk reached the end, not that every option was accepted; single results appear only
// in the trace.
int optApplyServerItems(optionObject *obj, const uint8_t *data, size_t len, uint8_t codePage,
                        SrvTextFn fromServer) {
  size_t pos = 0;
  while (pos < len) {
    const uint8_t *item = data + pos;
    const size_t left = len - pos;
    // When fewer bytes remain than the length field needs, the length is not read and counts as 0,
    // which the next test refuses. With 8 bytes left, an item that claims 9 is refused too, while
    // one that claims 8 is taken as the last.
    const size_t itemLen = left >= optitem::kLengthSize ? GetTwo(item + optitem::kLength) : 0;
    // Without a usable length the next item cannot be found: the rest of
    // this response is lost, the exchange itself goes on.
    if (itemLen == 0 || itemLen > left) {
      if (TR_CONFIG)
        trPrintf(__FILE__, __LINE__, "server option item with length %u refused; %u bytes left unread\n",
                 static_cast<unsigned>(itemLen), static_cast<unsigned>(left));
      return RC_PROTOCOL_VIOLATION;
    }
    // The position moves on before the item is examined, so each continue below lands on the next
    // item. Since a length of 0 was refused above, every pass advances and the loop must end.
    pos += itemLen;
    // The item must hold its whole head before the id and the force flag are read. This also keeps
    // the subtraction for textLen from wrapping around, as both sides are unsigned.
    if (itemLen < optitem::kHead) {
      if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "server option item with length %u skipped\n", static_cast<unsigned>(itemLen));
      continue;
    }
    int id = GetTwo(item + optitem::kId);
    const int force = item[optitem::kForce] != 0 ? 1 : 0;
    const size_t textLen = itemLen - optitem::kHead;
    // The text goes into a fixed buffer, so a longer one is skipped rather than cut. A shortened
    // pattern or path would be a different value from the one the server sent.
    if (textLen > optitem::kTextMax) {
      if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "server option item(%d) with a text of %u bytes skipped\n", id, static_cast<unsigned>(textLen));
      continue;
    }
    char text[optitem::kTextMax + 1];
    // The text is copied because it has no terminator in the response and because the steps below
    // change it in place, while data is const.
    std::memcpy(text, item + optitem::kHead, textLen);
    text[textLen] = '\0';
    // The conversion from the server's code page has to come before ConvertInclExcl, which
    // compares letters and looks for a blank in the local character set. Without a conversion
    // function the bytes are used as received.
    if (fromServer) fromServer(codePage, text, textLen);
    id = ConvertInclExcl(id, text);
    // Besides a refused INCLEXCL text, this also drops an item that arrived with id 0, since
    // ConvertInclExcl hands other ids back unchanged.
    if (id == 0) continue;
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "calling optApplyServerOption(): item(%d) string(%s) force(%d)\n", id, text, force);
    const int rc = optApplyServerOption(obj, id, text, force);
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "apply server option: rc(%d) item(%d) string(%s) force(%d)\n", rc, id, text, force);
  }
  return 0;
}

// ---- The full options trace and the dumps ----

namespace {

// The first name row of an option, by its full name; NULL when none.
const OptNameEntry *rowByName(const char *name) {
  // The walk ends at the row count or at the first row whose id is OPT_ID_LAST or higher,
  // whichever comes first. The comparison is exact, so names passed in must be spelled as in the
  // table, capitals included.
  for (size_t i = 0; i < optNameTableRows && optNameTable[i].id < OPT_ID_LAST; ++i)
    if (std::strcmp(optNameTable[i].name, name) == 0) return &optNameTable[i];
  return nullptr;
}

// A port is a number that names, not a quantity: never grouped.
bool isPort(const char *name) {
  const size_t n = std::strlen(name);
  // The length test keeps name + n - 4 inside the string. TCPPORT and HTTPSPORT match by their
  // ending; COMPORT has the same ending but is excluded, so its value goes through the number
  // formatter.
  return n >= 4 && std::strcmp(name + n - 4, "PORT") == 0 && std::strcmp(name, "COMPORT") != 0;
}

// The value of an option as the options trace shows it: numbers through the
// number formatter, yes/no fields as "Yes" or "No", texts as they stand.
std::string traceValue(optionObject *obj, int id, bool plain = false) {
  // An id without a definition row, or one whose value has no place in the record, gives an empty
  // text instead of an error. The private part is read without a test, so callers must have passed
  // hasParts.
  const OptDefEntry *d = id >= 0 && id < OPT_ID_LAST ? obj->priv->defIndex[id] : nullptr;
  void *p = d ? optValuePtr(obj->values, d) : nullptr;
  if (!p) return "";
  char num[64];
  auto fmt = [&](unsigned long v) {
    if (plain) return std::to_string(v);
    // The formatter gets a width of 50 inside the 64-byte buffer. The figure is copied into a
    // string at once because num is local to this call and does not outlive it.
    const char *s = numFormatULong(v, num, 50, 0);  // the start of the right-aligned figure
    return std::string(s ? s : "");
  };
  switch (d->dataKind) {
    case DK_BYTE: return fmt(*static_cast<uint8_t *>(p));
    case DK_S16: return fmt(static_cast<unsigned long>(static_cast<long>(*static_cast<int16_t *>(p))));
    case DK_U16: return fmt(*static_cast<uint16_t *>(p));
    case DK_INT: return fmt(static_cast<unsigned long>(static_cast<long>(*static_cast<int32_t *>(p))));
    case DK_U32: return fmt(*static_cast<uint32_t *>(p));
    case DK_BOOL: return *static_cast<int32_t *>(p) ? "Yes" : "No";
    case DK_CHARS: return static_cast<char *>(p);
    // For this kind the field holds a pointer to the text, so there is one more step than for
    // DK_CHARS, where the field is the text itself. A null pointer shows as empty.
    case DK_STR: {
      const char *s = *static_cast<char **>(p);
      return s ? s : "";
    }
    default: return "";
  }
}

void traceNamed(optionObject *obj, const char *name, int withSource, const char *special = nullptr) {
  // A name without a row in the table is passed over silently, so a misspelled entry in the lists
  // of optTraceAll simply produces no line.
  const OptNameEntry *row = rowByName(name);
  if (!row) return;
  // A given special text replaces the stored value, even when it is empty; only a null pointer
  // means that the value should be read. It serves fields whose raw number or pointer would say
  // little to a reader.
  std::string value = special ? std::string(special) : traceValue(obj, row->id, isPort(name));
  optTraceOption(obj, row->id, value.c_str(), withSource);
}

void traceList(optionObject *obj, const char *const *names, size_t n, int withSource) {
  for (size_t i = 0; i < n; ++i) traceNamed(obj, names[i], withSource);
}

// Takes the count from the array type itself, so a name can be added to a list without a number to
// keep in step.
template <size_t N>
void traceList(optionObject *obj, const char *const (&names)[N], int withSource) {
  traceList(obj, names, N, withSource);
}

// The first row with the value wins, and other is returned when none matches. The table is gone
// after the call, but the returned pointer stays good because the callers pass string literals.
const char *pick(int v, std::initializer_list<std::pair<int, const char *>> table, const char *other) {
  for (const auto &e : table)
    if (e.first == v) return e.second;
  return other;
}

// The display name of the communication method table's row with the code
// COMMMETHOD stored; "INVALID" when no row has it.
const char *commMethodName(int32_t code) {
  // The row with index 9 ends the table and is never compared, so the table must keep it. The
  // index is a different field from the code that is searched for.
  for (const CommMethodEntry *m = optCommMethodTable; m->index != 9; ++m)
    if (m->code == code) return m->displayName;
  return "INVALID";
}

} // namespace

// Writes the complete options report to the trace, section by section. Tracing is switched on for
// the duration and settled again at the end, so the function must not return between those two
// points.
void optTraceAll(optionObject *obj) {
  if (!hasParts(obj)) return;
  OptionValues *v = obj->values;
  // This remembers whether tracing was already on, which decides two things: whether each line
  // carries its flag and source, and how tracing is left at the end. A space management client
  // counts as off, so its report has no sources and tracing is off afterwards.
  int wasOn = trIsEnabled() ? 1 : 0;
  if (obj->priv->clitype == ctCLSpaceMGT) wasOn = 0;
  trEnable();
  const int ws = wasOn;

  trPrintf(__FILE__, __LINE__, "\n##### COMMUNICATIONS OPTIONS #####\n");
  traceNamed(obj, "COMMMETHOD", ws, commMethodName(v->commMethod));
  static const char *const tcp[] = {"TCPSERVERADDRESS", "TCPPORT", "TCPBUFFSIZE", "TCPWINDOWSIZE",
                                    "TCPCLIENTADDRESS", "TCPCLIENTPORT", "TCPDEBUG", "TCPNODELAY"};
  static const char *const cpic[] = {"CPICBUFFERSIZE", "CPICMODENAME", "PARTNERLUNAME", "SYMBOLICDESTINATION", "TPNAME"};
  static const char *const ipx[] = {"IPXBUFFERSIZE", "IPXSOCKET", "IPXSERVERADDRESS"};
  static const char *const nb[] = {"LANADAPTER", "NETBIOSBUFFERSIZE", "NETBIOSNAME", "NETBIOSSERVERNAME", "NETBIOSTIMEOUT"};
  static const char *const np[] = {"NAMEDPIPENAME"};
  static const char *const shm[] = {"SHMPORT", "SHMQUEUENAME"};
  // By the code COMMMETHOD stores (the communication method table's).
  switch (v->commMethod) {
    // Only the options of the selected method are listed. A code without a case prints the
    // COMMMETHOD line and nothing more for this section.
    case 1: traceList(obj, tcp, ws); break;
    case 6: traceList(obj, cpic, ws); break;
    case 7: traceList(obj, ipx, ws); break;
    case 8: traceList(obj, nb, ws); break;
    case 9: traceList(obj, np, ws); break;
    case 11: traceList(obj, shm, ws); break;
    default: break;
  }

  trPrintf(__FILE__, __LINE__, "\n##### SCHEDULE OPTIONS #####\n");
  static const char *const sched1[] = {"POSTNSCHEDULECMD", "POSTSCHEDULECMD", "PRENSCHEDULECMD", "PRESCHEDULECMD",
                                       "QUERYSCHEDPERIOD", "RETRYPERIOD"};
  // The names are split into several lists around the options that need a special text, here
  // SCHEDMODE, so that the report keeps its order. A new plain name belongs in the list that
  // stands at the wanted place.
  traceList(obj, sched1, ws);
  traceNamed(obj, "SCHEDMODE", ws, pick(v->schedMode, {{1, "Polling"}, {2, "Prompted"}}, "???"));
  static const char *const sched2[] = {"SCHEDLOGNAME", "SCHEDLOGRETENTION", "SCHEDRUNS"};
  traceList(obj, sched2, ws);

  trPrintf(__FILE__, __LINE__, "\n##### GENERAL OPTIONS #####\n");
  static const char *const gen1[] = {"ADMINPROMPTNL", "ARCHIVESERVER", "ARCHMC", "BACKUPEVENTLOG", "BACKUPREGISTRY",
                                     "BACKUPSERVER", "BOOKS", "CHANGINGRETRIES", "CLIENTUSE", "COMPRESSALWAYS",
                                     "COMPRESSION", "CONFIRMBTWDATAVERB", "CONFIRMFILESIZE", "COMMRESTARTDURATION",
                                     "COMMRESTARTINTERVAL", "DATEFORMAT"};
  traceList(obj, gen1, ws);
  // The pointer is tested before the text it leads to, and both a missing and an empty name show
  // as DEFAULT.
  traceNamed(obj, "DIRMC", ws, v->dirMC.mcName && *v->dirMC.mcName ? v->dirMC.mcName : "DEFAULT");
  static const char *const gen2[] = {"DOTDIRCHECK", "VLDCDEFAULTCOMMAND", "EDITOR", "ENDTXNWAIT", "ERRORLOGNAME",
                                     "ERRORLOGRETENTION", "EVENTLOGGING", "FILTERFS", "FOLLOWSYMBOLIC"};
  traceList(obj, gen2, ws);
  // The line tells only whether a list exists: blank when there is one, "None" when there is not.
  // The entries are not printed, and USERS below works the same way.
  traceNamed(obj, "GROUPS", ws, v->groups ? "" : "None");
  traceNamed(obj, "INCLEXCL", ws, v->inclExcl ? v->inclExcl : "None");
  static const char *const gen3[] = {"LANGUAGE", "MACHINENAME", "MATCHALLCHAR", "MATCHONECHAR", "NUMBERFORMAT",
                                     "NWIGNORECOMPRESSBIT"};
  traceList(obj, gen3, ws);
  traceNamed(obj, "NWWAITONERROR", ws, v->nwWaitOnError ? "YES" : "NO");
  traceNamed(obj, "OPTIONFORMAT", ws, pick(v->ShortOptForm, {{0, "Standard"}, {1, "Short"}}, "Unknown"));
  traceNamed(obj, "PASSWORDACCESS", ws,
             pick(v->passwordAccess, {{0, "Prompt"}, {1, "Generate"}, {2, "Store"}}, "Unknown"));
  traceNamed(obj, "REPLACE", ws, pick(v->replace, {{1, "Prompt"}, {2, "Yes"}, {3, "No"}, {4, "All"}}, "Unknown"));
  static const char *const gen4[] = {"SCROLLLINES", "SCROLLPROMPT", "SERVERNAME", "SLOWINCREMENTAL", "SUBDIR",
                                     "TIMEFORMAT", "TAPEPROMPT", "TRACEMAX", "TXNBYTELIMIT"};
  traceList(obj, gen4, ws);
  traceNamed(obj, "USERS", ws, v->users ? "" : "None");
  // Only the message mode 4 counts as verbose; every other value shows as Quiet.
  traceNamed(obj, "VERBOSE", ws, v->msgMode == 4 ? "Verbose" : "Quiet");
  traceNamed(obj, "VIRTUALROOTUSER", ws);
  trPrintf(__FILE__, __LINE__, "%20s %s\n", "vd_dir", v->vd_dir);

  // The heading depends on the list as well, so an empty list leaves the whole section out. The
  // domain section below keeps its heading, because the allLocal line is printed in any case.
  if (v->fileSpaceList) {
    trPrintf(__FILE__, __LINE__, "\n##### FILE SPACE OPTIONS #####\n");
    trPrintf(__FILE__, __LINE__, "%20s\n", "FileSpaceList");
    // The file-space list holds name nodes of the same shape as the domain list.
    for (auto *e = static_cast<DomainEntry *>(v->fileSpaceList); e; e = e->next)
      trPrintf(__FILE__, __LINE__, "          %s \n", e->name);
  }

  trPrintf(__FILE__, __LINE__, "\n##### DOMAIN OPTIONS #####\n");
  trPrintf(__FILE__, __LINE__, "%20s %s\n", "allLocal", v->allLocal ? "Yes" : "No");
  if (v->domainList) {
    trPrintf(__FILE__, __LINE__, "%20s\n", "DomainList");
    for (DomainEntry *e = v->domainList; e; e = e->next) trPrintf(__FILE__, __LINE__, "             %s \n", e->name);
  }

  trPrintf(__FILE__, __LINE__, "\n##### HSM OPTIONS #####\n");
  static const char *const hsm[] = {"CHECKTHRESHOLDS", "DEFAULTSERVER", "ERRORPROG", "KERNELMESSAGES", "MAILPROG",
                                    "MAXRECALLDAEMONS", "MAXRECONCILEPROC", "MAXTHRESHOLDPROC", "MINRECALLDAEMONS",
                                    "MIGFILEEXPIRATION", "MIGRATESERVER", "MINMIGFILESIZE", "OVERLAPRECALL",
                                    "RECONCILEINTERVAL", "RESTOREMIGSTATE"};
  traceList(obj, hsm, ws);

  trPrintf(__FILE__, __LINE__, "\n##### CAD/DIAGENT OPTIONS #####\n");
  static const char *const cad[] = {"HTTPPORT", "HTTPSPORT"};
  traceList(obj, cad, ws);

  trPrintf(__FILE__, __LINE__, "\n##### PRIVILEGE CLASSES ALLOWED REMOTE CLIENT ACCESS #####\n");
  if (v->remoteAccessMask == 0) {
    trPrintf(__FILE__, __LINE__, "   NONE\n");
  } else {
    // Each bit is tested on its own, so several classes can appear: a mask of 5 prints ACCESS and
    // POLICY. A mask with only higher bits set prints neither NONE nor a class.
    if (v->remoteAccessMask & 1) trPrintf(__FILE__, __LINE__, "   ACCESS\n");
    if (v->remoteAccessMask & 2) trPrintf(__FILE__, __LINE__, "   OWNER\n");
    if (v->remoteAccessMask & 4) trPrintf(__FILE__, __LINE__, "   POLICY\n");
    if (v->remoteAccessMask & 8) trPrintf(__FILE__, __LINE__, "   SYSTEM\n");
  }
  trPrintf(__FILE__, __LINE__, "\n");

  // Tracing stays on only if wasOn is still set; otherwise it is switched off again after the
  // report.
  if (wasOn) trShowSettings();
  else trDisable();
}

namespace {

const char *clitypeName(int32_t t) {
  // The array is indexed by the enumerator itself, so its order must follow the enumeration, with
  // ctCLSpaceMGT last. Negative and larger values are caught before the array is read.
  static const char *const names[] = {"ctCLBackup", "ctCLAdmin", "ctGUIBackup", "ctGUIAdmin",
                                      "ctGUISched", "ctCLAPI",   "ctCLSpaceMGT"};
  return t >= 0 && t <= ctCLSpaceMGT ? names[t] : "unknown";
}

const char *clientTypeName(uint32_t c) {
  // The whole value is compared, so a combination of client types that has no row shows as
  // "unknown" instead of being split into its parts. validModeName below behaves the same way.
  return pick(static_cast<int>(c),
              {{CLIENT_BACKUP, "CLIENT_BACKUP"}, {CLIENT_ADMIN, "CLIENT_ADMIN"}, {CLIENT_GUIBACKUP, "CLIENT_GUIBACKUP"},
               {CLIENT_GUIADMIN, "CLIENT_GUIADMIN"}, {CLIENT_GUISCHED, "CLIENT_GUISCHED"},
               {CLIENT_SPACEMGT, "CLIENT_SPACEMGT"}, {CLIENT_API, "CLIENT_API"}, {CLIENT_DICAD, "CLIENT_DICAD"},
               {CLIENT_DIAGENT, "CLIENT_DIAGENT"}, {CLIENT_ANY, "CLIENT_ANY"}},
              "unknown");
}

const char *validModeName(uint32_t m) {
  return pick(static_cast<int>(m),
              {{VALID_COMBINED, "VALID_COMBINED"}, {VALID_SYSTEM, "VALID_SYSTEM"}, {VALID_USER, "VALID_USER"},
               {VALID_INCLEXCL, "VALID_INCLEXCL"}, {VALID_INCLEXCL2, "VALID_INCLEXCL2"}, {VALID_ANY, "VALID_ANY"}},
              "unknown");
}

// Pointers print as "0x%x" in the dump: the low 32 bits of the address.
unsigned ref32(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The label is padded to 18 characters but never cut, so a longer one such as
// guiTreeViewAfterBackup pushes its value to the right.
void dumpLabel(FILE *f, const char *label) { std::fprintf(f, "%-18s", label); }

void dumpNum(FILE *f, size_t offset, const char *label, long value) {
  // A field that a yes/no option stores into shows as yes or no.
  bool yesNo = false;
  for (size_t i = 0; i < optDefTableRows && optDefTable[i].id < OPT_ID_LAST; ++i)
    if (optDefTable[i].valuePlace == offset + 1) {
      // The first option that stores into the field decides the display. A field that no option
      // stores into keeps its plain number.
      yesNo = optDefTable[i].dataKind == DK_BOOL;
      break;
    }
  dumpLabel(f, label);
  if (yesNo) std::fprintf(f, "%s\n", value ? "yes" : "no");
  else std::fprintf(f, "%ld\n", value);
}

void dumpChars(FILE *f, const char *label, const char *text) {
  dumpLabel(f, label);
  // The angle marks make an empty text and blanks at either end visible.
  std::fprintf(f, ">%s<\n", text);
}

void dumpStr(FILE *f, const char *label, const char *text) {
  dumpLabel(f, label);
  // A missing text prints NULL without the marks, which keeps it apart from a text that reads
  // "NULL" and prints as >NULL<.
  if (text) std::fprintf(f, ">%s<\n", text);
  else std::fprintf(f, "NULL\n");
}

void dumpRef(FILE *f, const char *label, const void *p) {
  dumpLabel(f, label);
  std::fprintf(f, "0x%x\n", ref32(p));
}

void dumpBytes(FILE *f, const char *label, const uint8_t *b, size_t n) {
  dumpLabel(f, label);
  // The bytes are joined by dots in decimal, so 10, 0 and 7 print as 10.0.7.
  for (size_t i = 0; i < n; ++i) std::fprintf(f, "%s%u", i ? "." : "", b[i]);
  std::fprintf(f, "\n");
}

// ---- The value dump as a table ----
// One row per field in the record's order, labelled with the field's own
// name; the password field is left out.
using ShowFn = void (*)(FILE *, const OptionValues *, const char *label);
// The field is fixed in the show function through its template argument, so a row needs no offset
// or type code. One loop in optDumpValues can then print fields of quite different types.
struct DumpRow {
  const char *label;
  ShowFn show;
};

template <auto Field>
void showNum(FILE *f, const OptionValues *v, const char *label) {
  // dumpNum needs the byte offset to find the option that stores into the field. A member pointer
  // does not reveal it portably, so it is measured on the live record as the distance from its
  // start.
  const auto offset = static_cast<size_t>(reinterpret_cast<const char *>(&(v->*Field)) -
                                          reinterpret_cast<const char *>(v));
  dumpNum(f, offset, label, static_cast<long>(v->*Field));
}
template <auto Field>
void showChars(FILE *f, const OptionValues *v, const char *label) {
  // Meant for fields that are character arrays. A pointer field would compile here as well, but a
  // null one would then reach the print call, so pointer fields belong to showStr.
  dumpChars(f, label, v->*Field);
}
template <auto Field>
void showStr(FILE *f, const OptionValues *v, const char *label) {
  dumpStr(f, label, v->*Field);
}
template <auto Field>
void showRef(FILE *f, const OptionValues *v, const char *label) {
  // Only the address is printed and the list behind it is not followed.
  dumpRef(f, label, v->*Field);
}
template <auto Field>
void showBytes(FILE *f, const OptionValues *v, const char *label) {
  // sizeof gives the number of bytes only because the field is an array; for a pointer it would
  // give the size of the pointer.
  dumpBytes(f, label, v->*Field, sizeof(v->*Field));
}
// A field of a field (the management-class references).
template <auto Outer, auto Inner>
void showStrIn(FILE *f, const OptionValues *v, const char *label) {
  dumpStr(f, label, (v->*Outer).*Inner);
}
template <auto Outer, auto Inner>
void showRefIn(FILE *f, const OptionValues *v, const char *label) {
  dumpRef(f, label, (v->*Outer).*Inner);
}

// The order of the rows is the order of the output. A renamed or removed field breaks the build
// here, but a new field stays out of the dump until it gets a row, and nothing compares a label
// with its field.
constexpr DumpRow kValueRows[] = {
    {"commMethod", showNum<&OptionValues::commMethod>},
    {"compression", showNum<&OptionValues::compression>},
    {"compressal", showNum<&OptionValues::compressal>},
    {"lanAdapter", showNum<&OptionValues::lanAdapter>},
    {"languageCode", showChars<&OptionValues::languageCode>},
    {"language", showChars<&OptionValues::language>},
    {"error_log", showChars<&OptionValues::error_log>},
    {"vd_dir", showChars<&OptionValues::vd_dir>},
    {"vd_log", showChars<&OptionValues::vd_log>},
    {"vd_pw", showChars<&OptionValues::vd_pw>},
    {"machineName", showChars<&OptionValues::machineName>},
    {"msgMode", showNum<&OptionValues::msgMode>},
    {"pipeName", showChars<&OptionValues::pipeName>},
    {"netbiosName", showChars<&OptionValues::netbiosName>},
    {"serverbiosName", showChars<&OptionValues::serverbiosName>},
    {"netbiosBufSize", showNum<&OptionValues::netbiosBufSize>},
    {"netbiosTimeout", showNum<&OptionValues::netbiosTimeout>},
    {"passwordAccess", showNum<&OptionValues::passwordAccess>},
    {"servqueueName", showChars<&OptionValues::servqueueName>},
    {"replace", showNum<&OptionValues::replace>},
    {"serverName", showChars<&OptionValues::serverName>},
    {"defaultServerName", showChars<&OptionValues::defaultServerName>},
    {"backupServerName", showChars<&OptionValues::backupServerName>},
    {"archiveServerName", showChars<&OptionValues::archiveServerName>},
    {"migrateServerName", showChars<&OptionValues::migrateServerName>},
    {"followsym", showNum<&OptionValues::followsym>},
    {"subdir", showNum<&OptionValues::subdir>},
    {"tcpPortNum", showNum<&OptionValues::tcpPortNum>},
    {"shmPortNum", showNum<&OptionValues::shmPortNum>},
    {"tcpServerAddr", showChars<&OptionValues::tcpServerAddr>},
    {"tcpWindowSize", showNum<&OptionValues::tcpWindowSize>},
    {"tcpBuffSize", showNum<&OptionValues::tcpBuffSize>},
    {"tcpDebug", showNum<&OptionValues::tcpDebug>},
    {"tcpDelay", showNum<&OptionValues::tcpDelay>},
    {"ipxServerNet", showBytes<&OptionValues::ipxServerNet>},
    {"ipxServerNode", showBytes<&OptionValues::ipxServerNode>},
    {"ipxServerSock0", showNum<&OptionValues::ipxServerSock0>},
    {"ipxServerSock1", showNum<&OptionValues::ipxServerSock1>},
    {"ipxBuffSize", showNum<&OptionValues::ipxBuffSize>},
    {"fileInExList", showRef<&OptionValues::fileInExList>},
    {"fsnameList", showRef<&OptionValues::fsnameList>},
    {"domainList", showRef<&OptionValues::domainList>},
    {"client_use", showChars<&OptionValues::client_use>},
    {"endTxnWait", showNum<&OptionValues::endTxnWait>},
    {"maxTxnByteLimit", showNum<&OptionValues::maxTxnByteLimit>},
    {"comfirmFileSize", showNum<&OptionValues::comfirmFileSize>},
    {"confirmBtwDataVerb", showNum<&OptionValues::confirmBtwDataVerb>},
    {"maxRetries", showNum<&OptionValues::maxRetries>},
    {"traceFileName", showChars<&OptionValues::traceFileName>},
    {"maxTraceLength", showNum<&OptionValues::maxTraceLength>},
    {"slowIncr", showNum<&OptionValues::slowIncr>},
    {"doSparseFile", showNum<&OptionValues::doSparseFile>},
    {"displayLogo", showNum<&OptionValues::displayLogo>},
    {"guiStatistics", showNum<&OptionValues::guiStatistics>},
    {"guiTreeViewAfterBackup", showNum<&OptionValues::guiTreeViewAfterBackup>},
    {"dirExList", showRef<&OptionValues::dirExList>},
    {"fsExList", showRef<&OptionValues::fsExList>},
    {"vldcDefaultCommand", showChars<&OptionValues::vldcDefaultCommand>},
    {"fileSpaceList", showRef<&OptionValues::fileSpaceList>},
    {"automountList", showRef<&OptionValues::automountList>},
    {"groups", showRef<&OptionValues::groups>},
    {"users", showRef<&OptionValues::users>},
    {"mailprog", showChars<&OptionValues::mailprog>},
    {"errorprog", showChars<&OptionValues::errorprog>},
    {"inclExcl", showStr<&OptionValues::inclExcl>},
    {"virtualMachine", showNum<&OptionValues::virtualMachine>},
    {"virutalRootUser", showNum<&OptionValues::virutalRootUser>},
    {"dotDirCheck", showNum<&OptionValues::dotDirCheck>},
    {"MatchAllChar", showNum<&OptionValues::MatchAllChar>},
    {"MatchOneChar", showNum<&OptionValues::MatchOneChar>},
    {"tapePrompt", showNum<&OptionValues::tapePrompt>},
    {"schedCompleteAction", showNum<&OptionValues::schedCompleteAction>},
    {"sym_dest_name", showChars<&OptionValues::sym_dest_name>},
    {"partner_LU_name", showChars<&OptionValues::partner_LU_name>},
    {"TP_name", showChars<&OptionValues::TP_name>},
    {"modeName", showChars<&OptionValues::modeName>},
    {"dCPICBufSize", showNum<&OptionValues::dCPICBufSize>},
    {"tcpOverSLIP", showNum<&OptionValues::tcpOverSLIP>},
    {"comPort", showNum<&OptionValues::comPort>},
    {"dialMode", showNum<&OptionValues::dialMode>},
    {"dteSpeed", showNum<&OptionValues::dteSpeed>},
    {"modemType", showChars<&OptionValues::modemType>},
    {"phoneNumber", showChars<&OptionValues::phoneNumber>},
    {"slipDestAddress", showChars<&OptionValues::slipDestAddress>},
    {"slipHostAddress", showChars<&OptionValues::slipHostAddress>},
    {"slipInterface", showChars<&OptionValues::slipInterface>},
    {"scheduledRuns", showNum<&OptionValues::scheduledRuns>},
    {"schedLogRetDays", showNum<&OptionValues::schedLogRetDays>},
    {"schedLogDisposition", showNum<&OptionValues::schedLogDisposition>},
    {"errorLogRetDays", showNum<&OptionValues::errorLogRetDays>},
    {"errorLogDisposition", showNum<&OptionValues::errorLogDisposition>},
    {"vd_config", showChars<&OptionValues::vd_config>},
    {"optFileName", showChars<&OptionValues::optFileName>},
    {"errorList", showRef<&OptionValues::errorList>},
    {"ViewerBufferSize", showNum<&OptionValues::ViewerBufferSize>},
    {"allLocal", showNum<&OptionValues::allLocal>},
    {"date_format", showNum<&OptionValues::date_format>},
    {"time_format", showNum<&OptionValues::time_format>},
    {"number_format", showNum<&OptionValues::number_format>},
    {"editor", showNum<&OptionValues::editor>},
    {"maxCmdRetries", showNum<&OptionValues::maxCmdRetries>},
    {"retryPeriod", showNum<&OptionValues::retryPeriod>},
    {"querySchedPeriod", showNum<&OptionValues::querySchedPeriod>},
    {"schedLogName", showChars<&OptionValues::schedLogName>},
    {"schedMode", showNum<&OptionValues::schedMode>},
    {"tcpClientPortNum", showNum<&OptionValues::tcpClientPortNum>},
    {"tcpClientAddr", showChars<&OptionValues::tcpClientAddr>},
    {"preScheduleCmd", showChars<&OptionValues::preScheduleCmd>},
    {"preNScheduleCmd", showChars<&OptionValues::preNScheduleCmd>},
    {"postScheduleCmd", showChars<&OptionValues::postScheduleCmd>},
    {"postNScheduleCmd", showChars<&OptionValues::postNScheduleCmd>},
    {"waitforPreCmd", showNum<&OptionValues::waitforPreCmd>},
    {"waitforPostCmd", showNum<&OptionValues::waitforPostCmd>},
    {"blockCmd", showNum<&OptionValues::blockCmd>},
    {"S_preScheduleCmd", showNum<&OptionValues::S_preScheduleCmd>},
    {"S_postScheduleCmd", showNum<&OptionValues::S_postScheduleCmd>},
    {"S_waitforPreCmd", showNum<&OptionValues::S_waitforPreCmd>},
    {"S_waitforPostCmd", showNum<&OptionValues::S_waitforPostCmd>},
    {"S_PreCmd", showNum<&OptionValues::S_PreCmd>},
    {"S_PostCmd", showNum<&OptionValues::S_PostCmd>},
    {"booksCmd", showChars<&OptionValues::booksCmd>},
    {"archMC.mcName", showStrIn<&OptionValues::archMC, &McRef::mcName>},
    {"archMC.mcP", showRefIn<&OptionValues::archMC, &McRef::mcP>},
    {"dirMC.mcName", showStrIn<&OptionValues::dirMC, &McRef::mcName>},
    {"dirMC.mcP", showRefIn<&OptionValues::dirMC, &McRef::mcP>},
    {"dirArchMC.mcName", showStrIn<&OptionValues::dirArchMC, &McRef::mcName>},
    {"dirArchMC.mcP", showRefIn<&OptionValues::dirArchMC, &McRef::mcP>},
    {"nwWaitOnError", showNum<&OptionValues::nwWaitOnError>},
    {"nwPasswords", showRef<&OptionValues::nwPasswords>},
    {"nwpwfile", showNum<&OptionValues::nwpwfile>},
    {"nwIgnoreCompress", showNum<&OptionValues::nwIgnoreCompress>},
    {"PromptOnScroll", showNum<&OptionValues::PromptOnScroll>},
    {"ScrollLines", showNum<&OptionValues::ScrollLines>},
    {"filterFS", showNum<&OptionValues::filterFS>},
    {"FSTypes", showRef<&OptionValues::FSTypes>},
    {"ShortOptForm", showNum<&OptionValues::ShortOptForm>},
    {"checkThresholds", showNum<&OptionValues::checkThresholds>},
    {"reconcileInterval", showNum<&OptionValues::reconcileInterval>},
    {"maxThresholdProc", showNum<&OptionValues::maxThresholdProc>},
    {"maxReconcileProce", showNum<&OptionValues::maxReconcileProce>},
    {"minRecallDaemons", showNum<&OptionValues::minRecallDaemons>},
    {"maxRecallDaemons", showNum<&OptionValues::maxRecallDaemons>},
    {"migFileExpiration", showNum<&OptionValues::migFileExpiration>},
    {"mfsDevFd", showNum<&OptionValues::mfsDevFd>},
    {"migfsck", showNum<&OptionValues::migfsck>},
    {"kernelMessages", showNum<&OptionValues::kernelMessages>},
    {"restoreMigState", showNum<&OptionValues::restoreMigState>},
    {"overlapRecall", showNum<&OptionValues::overlapRecall>},
    {"minMigFileSize", showNum<&OptionValues::minMigFileSize>},
    {"maxTimeSlice", showNum<&OptionValues::maxTimeSlice>},
    {"bBackupReg", showNum<&OptionValues::bBackupReg>},
    {"regBackupRootDir", showStr<&OptionValues::regBackupRootDir>},
    {"regSaveRootDir", showStr<&OptionValues::regSaveRootDir>},
    {"bRunAsService", showNum<&OptionValues::bRunAsService>},
    {"bEventLogging", showNum<&OptionValues::bEventLogging>},
    {"bUseUNCNames", showNum<&OptionValues::bUseUNCNames>},
    {"skipNTPermissions", showNum<&OptionValues::skipNTPermissions>},
    {"skipNTSecurityCRC", showNum<&OptionValues::skipNTSecurityCRC>},
    {"bBackupEventLog", showNum<&OptionValues::bBackupEventLog>},
    {"eventBackupRootDir", showStr<&OptionValues::eventBackupRootDir>},
    {"eventRestoreRootDir", showStr<&OptionValues::eventRestoreRootDir>},
    {"commRestartDuration", showNum<&OptionValues::commRestartDuration>},
    {"commRestartInterval", showNum<&OptionValues::commRestartInterval>},
    {"NFStimeout", showNum<&OptionValues::NFStimeout>},
    {"useExtendedDataVerb", showNum<&OptionValues::useExtendedDataVerb>},
    {"recalldSlave", showNum<&OptionValues::recalldSlave>},
    {"stubNotify", showNum<&OptionValues::stubNotify>},
    {"adminPromptNl", showNum<&OptionValues::adminPromptNl>},
    {"fromNode", showChars<&OptionValues::fromNode>},
    {"fromOwner", showChars<&OptionValues::fromOwner>},
    {"fastQueryBackup", showNum<&OptionValues::fastQueryBackup>},
    {"allowWildcardCh", showNum<&OptionValues::allowWildcardCh>},
    {"useUnicodeFileNames", showNum<&OptionValues::useUnicodeFileNames>},
    {"owner", showRef<&OptionValues::owner>},
    {"httpPort", showNum<&OptionValues::httpPort>},
    {"httpsPort", showNum<&OptionValues::httpsPort>},
    {"remoteAccessMask", showNum<&OptionValues::remoteAccessMask>},
};

} // namespace

// Writes the private part of the object for diagnosis. It needs neither the values nor the lookup,
// so it also works on an object that hasParts would reject.
void optDumpPrivate(optionObject *obj, FILE *f) {
  if (!obj || !f || !obj->priv) return;
  const OptPrivate *p = obj->priv;
  std::fprintf(f, "optionObject Private Data: \n");
  std::fprintf(f, "clitype = %s clientType = %s validMode = %s\n", clitypeName(p->clitype),
               clientTypeName(p->clientType), validModeName(p->validMode));
  std::fprintf(f, "environment = { ");
  // ENV_ANY is compared as a whole value before the single bits are looked at, so it prints as one
  // name instead of a list. Otherwise each bit with a row is named, and bits without one are not
  // shown.
  if (p->environment == ENV_ANY) {
    std::fprintf(f, "ENV_ANY ");
  } else {
    static const std::pair<uint32_t, const char *> envs[] = {
        {ENV_DOS, "ENV_DOS"},     {ENV_NETWARE, "ENV_NETWARE"},   {ENV_WIN, "ENV_WIN"},
        {ENV_WINNT, "ENV_WINNT"}, {ENV_MACOS, "ENV_MACOS"},       {ENV_RBS, "ENV_RBS"},
        {ENV_RBSGUI, "ENV_RBSGUI"}, {ENV_MBCS, "ENV_MBCS"},       {ENV_SPACEMGT, "ENV_SPACEMGT"},
        {ENV_SINIX, "ENV_SINIX"}, {ENV_SLOW_GETCWD, "ENV_SLOW_GETCWD"}, {ENV_LARGEBUFFERS, "ENV_LARGEBUFFERS"}};
    for (const auto &e : envs)
      if (p->environment & e.first) std::fprintf(f, "%s ", e.second);
  }
  std::fprintf(f, "}\n");
  const specialChars &sc = p->specChars;
  std::fprintf(f, "Booleans optionsAllocated %d\n", p->optionsAllocated);
  std::fprintf(f, "GetAllLocal %d gotSpecChars %d hitInclExcl %d\n", p->GetAllLocal, p->gotSpecChars, p->hitInclExcl);
  std::fprintf(f, "         gotAllLocal      %d\n", p->gotAllLocal);
  // The special characters print as numbers, so an asterisk appears as 42 in ASCII and a zero
  // remains visible.
  std::fprintf(f, "specialChars onechar   %d\n", sc.onechar);
  std::fprintf(f, "  anychars       %d dirsep     %d drivesep %d\n", sc.anychars, sc.dirsep, sc.drivesep);
  std::fprintf(f, "             openclass %d\n", sc.openclass);
  std::fprintf(f, "  range          %d closeclass %d literal  %d\n", sc.range, sc.closeclass, sc.literal);
  std::fprintf(f, "             maybedir  %d  leading_dirsep %d\n", sc.maybedir, sc.leading_dirsep);
  std::fprintf(f, "LastNotAllLocal 0x%x\n", static_cast<unsigned>(p->LastNotAllLocal));
}

// Writes the value record through the row table, then the include and exclude entries one by one.
// It needs only the values part. The object is read and not changed, and the file is left open for
// the caller.
void optDumpValues(optionObject *obj, FILE *f) {
  if (!obj || !f || !obj->values) return;
  const OptionValues *v = obj->values;
  const std::string dashes(50, '-');
  std::fprintf(f, "%s\nClient Options: \n%s\n", dashes.c_str(), dashes.c_str());
  for (const DumpRow &row : kValueRows) row.show(f, v, row.label);
  std::fprintf(f, "file include exclude list\n");
  // The entries appear in the order in which they are linked, and an empty list leaves just its
  // heading. Printing nextP beside each entry lets a reader check the chain.
  for (const InclExclEntry *e = v->fileInExList; e; e = e->nextP) {
    std::fprintf(f, "  nextP 0x%x mcInfo mcName 0x%x mcP 0x%x\n", ref32(e->nextP), ref32(e->mcName), ref32(e->mcP));
    std::fprintf(f, "    lineNumber %d mode %d %s func %d %s\n", e->lineNumber, e->mode,
                 e->mode == 1 ? "include" : "exclude", e->func,
                 pick(e->func, {{1, "all"}, {2, "archive"}, {3, "backup"}, {4, "spaceman"}, {5, "spaceman implicit"}},
                      "unknown"));
    // The first pattern element is read only when patternLen is not zero, and 0 is shown in its
    // place otherwise. A missing rawForm prints as >NULL< here, marks included, unlike in dumpStr.
    std::fprintf(f, "    rawForm 0x%x >%s< pattern[0] %d\n", ref32(e->rawForm), e->rawForm ? e->rawForm : "NULL",
                 e->patternLen ? e->pattern[0] : 0);
  }
}
