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

bool serverAlwaysApplies(int id) {
  return id == OPT_DOMAIN || id == OPT_EXCLUDE || id == OPT_INCLUDE || id == OPT_QUIET || id == OPT_VERBOSE;
}

bool hasParts(optionObject *obj) { return obj && obj->values && obj->lookup && obj->priv; }

} // namespace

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

int ConvertInclExcl(int id, char *text) {
  if (id != OPT_INCLEXCL) return id;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "enter ConvertInclExcl: '%s'\n", text);
  char head[5] = {};
  for (int i = 0; i < 4 && text[i]; ++i) head[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  const char *blank = std::strchr(text, ' ');
  int newId = 0;
  if (std::strcmp(head, "INCL") == 0) newId = OPT_INCLUDE;
  else if (std::strcmp(head, "EXCL") == 0) newId = OPT_EXCLUDE;
  if (newId == 0 || !blank) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Illegal syntax found in INCLEXCL option: %s\n", text);
    return 0;
  }
  std::memmove(text, blank, std::strlen(blank) + 1);
  return newId;
}

int optApplyServerOption(optionObject *obj, int id, const char *value, int force) {
  if (!hasParts(obj)) return RC_INVALID_PARM;
  const OptNameEntry *row = id >= 0 && id < OPT_ID_LAST ? optLookupRow(obj->lookup, id) : nullptr;
  if (!row) return RC_OPT_INVALID;
  const bool always = serverAlwaysApplies(id);
  if (row->srvCanOverride == 0 && !always) return RC_OPT_SERVER_NOT_ALLOWED;
  if (force == 0 && !always) {
    uint8_t src = 0;
    (void)optGetSource(obj, id, &src);  // an unknown id leaves 0: no source
    if (src & (SRC_FILE | SRC_APPL | SRC_EDITOR)) return RC_OPT_USER_SET;
  }
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "validating server option(%s) value(%s)\n", row->name, value ? value : "");
  char line[optitem::kLineMax + 1];
  const int n = std::snprintf(line, sizeof line, "%s %s", row->name, value ? value : "");
  if (n < 0 || static_cast<size_t>(n) > optitem::kLineMax) return RC_STRING_TOO_LONG;
  return optParseLineAnyClient(obj, line, 1, force ? SRC_SRVFORCE : SRC_SERVER);
}

int optIsServerForced(optionObject *obj, int id, int *out) {
  if (out) *out = 0;
  if (!hasParts(obj)) return RC_INVALID_PARM;
  if (id < 0 || id >= OPT_ID_LAST) return RC_OPT_INVALID;
  uint8_t src = 0;
  (void)optGetSource(obj, id, &src);  // an unknown id leaves 0: no source
  if (out) *out = (src & SRC_SRVFORCE) ? 1 : 0;
  return 0;
}

void optTraceOption(optionObject *obj, int id, const char *value, int withSource) {
  if (!hasParts(obj)) return;
  const OptNameEntry *row = id >= 0 && id < OPT_ID_LAST ? optLookupRow(obj->lookup, id) : nullptr;
  const std::string name = optLower(row ? row->name : "BOGUS");
  if (!value) value = "";
  if (withSource) {
    uint8_t src = 0;
    (void)optGetSource(obj, id, &src);  // an unknown id leaves 0: no source
    char source[24];
    std::snprintf(source, sizeof source, "0x%.2x=%s", src, optSourceLabel(src));
    trPrintf(__FILE__, __LINE__, "SrvCanOvrRde(%s) Src(%s) %20s %s\n", row && row->srvCanOverride == 1 ? "Y" : "N",
             source, name.c_str(), value);
  } else {
    trPrintf(__FILE__, __LINE__, "%20s %s\n", name.c_str(), value);
  }
}

int optApplyServerItems(optionObject *obj, const uint8_t *data, size_t len, uint8_t codePage,
                        SrvTextFn fromServer) {
  size_t pos = 0;
  while (pos < len) {
    const uint8_t *item = data + pos;
    const size_t left = len - pos;
    const size_t itemLen = left >= optitem::kLengthSize ? GetTwo(item + optitem::kLength) : 0;
    // Without a usable length the next item cannot be found: the rest of
    // this response is lost, the exchange itself goes on.
    if (itemLen == 0 || itemLen > left) {
      if (TR_CONFIG)
        trPrintf(__FILE__, __LINE__, "server option item with length %u refused; %u bytes left unread\n",
                 static_cast<unsigned>(itemLen), static_cast<unsigned>(left));
      return RC_PROTOCOL_VIOLATION;
    }
    pos += itemLen;
    if (itemLen < optitem::kHead) {
      if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "server option item with length %u skipped\n", static_cast<unsigned>(itemLen));
      continue;
    }
    int id = GetTwo(item + optitem::kId);
    const int force = item[optitem::kForce] != 0 ? 1 : 0;
    const size_t textLen = itemLen - optitem::kHead;
    if (textLen > optitem::kTextMax) {
      if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "server option item(%d) with a text of %u bytes skipped\n", id, static_cast<unsigned>(textLen));
      continue;
    }
    char text[optitem::kTextMax + 1];
    std::memcpy(text, item + optitem::kHead, textLen);
    text[textLen] = '\0';
    if (fromServer) fromServer(codePage, text, textLen);
    id = ConvertInclExcl(id, text);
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
  for (size_t i = 0; i < optNameTableRows && optNameTable[i].id < OPT_ID_LAST; ++i)
    if (std::strcmp(optNameTable[i].name, name) == 0) return &optNameTable[i];
  return nullptr;
}

// A port is a number that names, not a quantity: never grouped.
bool isPort(const char *name) {
  const size_t n = std::strlen(name);
  return n >= 4 && std::strcmp(name + n - 4, "PORT") == 0 && std::strcmp(name, "COMPORT") != 0;
}

// The value of an option as the options trace shows it: numbers through the
// number formatter, yes/no fields as "Yes" or "No", texts as they stand.
std::string traceValue(optionObject *obj, int id, bool plain = false) {
  const OptDefEntry *d = id >= 0 && id < OPT_ID_LAST ? obj->priv->defIndex[id] : nullptr;
  void *p = d ? optValuePtr(obj->values, d) : nullptr;
  if (!p) return "";
  char num[64];
  auto fmt = [&](unsigned long v) {
    if (plain) return std::to_string(v);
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
    case DK_STR: {
      const char *s = *static_cast<char **>(p);
      return s ? s : "";
    }
    default: return "";
  }
}

void traceNamed(optionObject *obj, const char *name, int withSource, const char *special = nullptr) {
  const OptNameEntry *row = rowByName(name);
  if (!row) return;
  std::string value = special ? std::string(special) : traceValue(obj, row->id, isPort(name));
  optTraceOption(obj, row->id, value.c_str(), withSource);
}

void traceList(optionObject *obj, const char *const *names, size_t n, int withSource) {
  for (size_t i = 0; i < n; ++i) traceNamed(obj, names[i], withSource);
}

template <size_t N>
void traceList(optionObject *obj, const char *const (&names)[N], int withSource) {
  traceList(obj, names, N, withSource);
}

const char *pick(int v, std::initializer_list<std::pair<int, const char *>> table, const char *other) {
  for (const auto &e : table)
    if (e.first == v) return e.second;
  return other;
}

// The display name of the communication method table's row with the code
// COMMMETHOD stored; "INVALID" when no row has it.
const char *commMethodName(int32_t code) {
  for (const CommMethodEntry *m = optCommMethodTable; m->index != 9; ++m)
    if (m->code == code) return m->displayName;
  return "INVALID";
}

} // namespace

void optTraceAll(optionObject *obj) {
  if (!hasParts(obj)) return;
  OptionValues *v = obj->values;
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
  traceNamed(obj, "DIRMC", ws, v->dirMC.mcName && *v->dirMC.mcName ? v->dirMC.mcName : "DEFAULT");
  static const char *const gen2[] = {"DOTDIRCHECK", "VLDCDEFAULTCOMMAND", "EDITOR", "ENDTXNWAIT", "ERRORLOGNAME",
                                     "ERRORLOGRETENTION", "EVENTLOGGING", "FILTERFS", "FOLLOWSYMBOLIC"};
  traceList(obj, gen2, ws);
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
  traceNamed(obj, "VERBOSE", ws, v->msgMode == 4 ? "Verbose" : "Quiet");
  traceNamed(obj, "VIRTUALROOTUSER", ws);
  trPrintf(__FILE__, __LINE__, "%20s %s\n", "vd_dir", v->vd_dir);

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
    if (v->remoteAccessMask & 1) trPrintf(__FILE__, __LINE__, "   ACCESS\n");
    if (v->remoteAccessMask & 2) trPrintf(__FILE__, __LINE__, "   OWNER\n");
    if (v->remoteAccessMask & 4) trPrintf(__FILE__, __LINE__, "   POLICY\n");
    if (v->remoteAccessMask & 8) trPrintf(__FILE__, __LINE__, "   SYSTEM\n");
  }
  trPrintf(__FILE__, __LINE__, "\n");

  if (wasOn) trShowSettings();
  else trDisable();
}

namespace {

const char *clitypeName(int32_t t) {
  static const char *const names[] = {"ctCLBackup", "ctCLAdmin", "ctGUIBackup", "ctGUIAdmin",
                                      "ctGUISched", "ctCLAPI",   "ctCLSpaceMGT"};
  return t >= 0 && t <= ctCLSpaceMGT ? names[t] : "unknown";
}

const char *clientTypeName(uint32_t c) {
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

void dumpLabel(FILE *f, const char *label) { std::fprintf(f, "%-18s", label); }

void dumpNum(FILE *f, size_t offset, const char *label, long value) {
  // A field that a yes/no option stores into shows as yes or no.
  bool yesNo = false;
  for (size_t i = 0; i < optDefTableRows && optDefTable[i].id < OPT_ID_LAST; ++i)
    if (optDefTable[i].valuePlace == offset + 1) {
      yesNo = optDefTable[i].dataKind == DK_BOOL;
      break;
    }
  dumpLabel(f, label);
  if (yesNo) std::fprintf(f, "%s\n", value ? "yes" : "no");
  else std::fprintf(f, "%ld\n", value);
}

void dumpChars(FILE *f, const char *label, const char *text) {
  dumpLabel(f, label);
  std::fprintf(f, ">%s<\n", text);
}

void dumpStr(FILE *f, const char *label, const char *text) {
  dumpLabel(f, label);
  if (text) std::fprintf(f, ">%s<\n", text);
  else std::fprintf(f, "NULL\n");
}

void dumpRef(FILE *f, const char *label, const void *p) {
  dumpLabel(f, label);
  std::fprintf(f, "0x%x\n", ref32(p));
}

void dumpBytes(FILE *f, const char *label, const uint8_t *b, size_t n) {
  dumpLabel(f, label);
  for (size_t i = 0; i < n; ++i) std::fprintf(f, "%s%u", i ? "." : "", b[i]);
  std::fprintf(f, "\n");
}

} // namespace

void optDumpPrivate(optionObject *obj, FILE *f) {
  if (!obj || !f || !obj->priv) return;
  const OptPrivate *p = obj->priv;
  std::fprintf(f, "optionObject Private Data: \n");
  std::fprintf(f, "clitype = %s clientType = %s validMode = %s\n", clitypeName(p->clitype),
               clientTypeName(p->clientType), validModeName(p->validMode));
  std::fprintf(f, "environment = { ");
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
  std::fprintf(f, "specialChars onechar   %d\n", sc.onechar);
  std::fprintf(f, "  anychars       %d dirsep     %d drivesep %d\n", sc.anychars, sc.dirsep, sc.drivesep);
  std::fprintf(f, "             openclass %d\n", sc.openclass);
  std::fprintf(f, "  range          %d closeclass %d literal  %d\n", sc.range, sc.closeclass, sc.literal);
  std::fprintf(f, "             maybedir  %d  leading_dirsep %d\n", sc.maybedir, sc.leading_dirsep);
  std::fprintf(f, "LastNotAllLocal 0x%x\n", static_cast<unsigned>(p->LastNotAllLocal));
}

void optDumpValues(optionObject *obj, FILE *f) {
  if (!obj || !f || !obj->values) return;
  const OptionValues *v = obj->values;
  const std::string dashes(50, '-');
  std::fprintf(f, "%s\nClient Options: \n%s\n", dashes.c_str(), dashes.c_str());
  // One line per field in the record's order; the password field is left out.
  // Each line is labelled with the field's own name.
#define DUMP_NUM(field) dumpNum(f, offsetof(OptionValues, field), #field, static_cast<long>(v->field))
#define DUMP_CHARS(field) dumpChars(f, #field, v->field)
#define DUMP_STR(field) dumpStr(f, #field, v->field)
#define DUMP_REF(field) dumpRef(f, #field, v->field)
#define DUMP_BYTES(field) dumpBytes(f, #field, v->field, sizeof v->field)
  DUMP_NUM(commMethod);
  DUMP_NUM(compression);
  DUMP_NUM(compressal);
  DUMP_NUM(lanAdapter);
  DUMP_CHARS(languageCode);
  DUMP_CHARS(language);
  DUMP_CHARS(error_log);
  DUMP_CHARS(vd_dir);
  DUMP_CHARS(vd_log);
  DUMP_CHARS(vd_pw);
  DUMP_CHARS(machineName);
  DUMP_NUM(msgMode);
  DUMP_CHARS(pipeName);
  DUMP_CHARS(netbiosName);
  DUMP_CHARS(serverbiosName);
  DUMP_NUM(netbiosBufSize);
  DUMP_NUM(netbiosTimeout);
  DUMP_NUM(passwordAccess);
  DUMP_CHARS(servqueueName);
  DUMP_NUM(replace);
  DUMP_CHARS(serverName);
  DUMP_CHARS(defaultServerName);
  DUMP_CHARS(backupServerName);
  DUMP_CHARS(archiveServerName);
  DUMP_CHARS(migrateServerName);
  DUMP_NUM(followsym);
  DUMP_NUM(subdir);
  DUMP_NUM(tcpPortNum);
  DUMP_NUM(shmPortNum);
  DUMP_CHARS(tcpServerAddr);
  DUMP_NUM(tcpWindowSize);
  DUMP_NUM(tcpBuffSize);
  DUMP_NUM(tcpDebug);
  DUMP_NUM(tcpDelay);
  DUMP_BYTES(ipxServerNet);
  DUMP_BYTES(ipxServerNode);
  DUMP_NUM(ipxServerSock0);
  DUMP_NUM(ipxServerSock1);
  DUMP_NUM(ipxBuffSize);
  DUMP_REF(fileInExList);
  DUMP_REF(fsnameList);
  DUMP_REF(domainList);
  DUMP_CHARS(client_use);
  DUMP_NUM(endTxnWait);
  DUMP_NUM(maxTxnByteLimit);
  DUMP_NUM(comfirmFileSize);
  DUMP_NUM(confirmBtwDataVerb);
  DUMP_NUM(maxRetries);
  DUMP_CHARS(traceFileName);
  DUMP_NUM(maxTraceLength);
  DUMP_NUM(slowIncr);
  DUMP_NUM(doSparseFile);
  DUMP_NUM(displayLogo);
  DUMP_NUM(guiStatistics);
  DUMP_NUM(guiTreeViewAfterBackup);
  DUMP_REF(dirExList);
  DUMP_REF(fsExList);
  DUMP_CHARS(vldcDefaultCommand);
  DUMP_REF(fileSpaceList);
  DUMP_REF(automountList);
  DUMP_REF(groups);
  DUMP_REF(users);
  DUMP_CHARS(mailprog);
  DUMP_CHARS(errorprog);
  DUMP_STR(inclExcl);
  DUMP_NUM(virtualMachine);
  DUMP_NUM(virutalRootUser);
  DUMP_NUM(dotDirCheck);
  DUMP_NUM(MatchAllChar);
  DUMP_NUM(MatchOneChar);
  DUMP_NUM(tapePrompt);
  DUMP_NUM(schedCompleteAction);
  DUMP_CHARS(sym_dest_name);
  DUMP_CHARS(partner_LU_name);
  DUMP_CHARS(TP_name);
  DUMP_CHARS(modeName);
  DUMP_NUM(dCPICBufSize);
  DUMP_NUM(tcpOverSLIP);
  DUMP_NUM(comPort);
  DUMP_NUM(dialMode);
  DUMP_NUM(dteSpeed);
  DUMP_CHARS(modemType);
  DUMP_CHARS(phoneNumber);
  DUMP_CHARS(slipDestAddress);
  DUMP_CHARS(slipHostAddress);
  DUMP_CHARS(slipInterface);
  DUMP_NUM(scheduledRuns);
  DUMP_NUM(schedLogRetDays);
  DUMP_NUM(schedLogDisposition);
  DUMP_NUM(errorLogRetDays);
  DUMP_NUM(errorLogDisposition);
  DUMP_CHARS(vd_config);
  DUMP_CHARS(optFileName);
  DUMP_REF(errorList);
  DUMP_NUM(ViewerBufferSize);
  DUMP_NUM(allLocal);
  DUMP_NUM(date_format);
  DUMP_NUM(time_format);
  DUMP_NUM(number_format);
  DUMP_NUM(editor);
  DUMP_NUM(maxCmdRetries);
  DUMP_NUM(retryPeriod);
  DUMP_NUM(querySchedPeriod);
  DUMP_CHARS(schedLogName);
  DUMP_NUM(schedMode);
  DUMP_NUM(tcpClientPortNum);
  DUMP_CHARS(tcpClientAddr);
  DUMP_CHARS(preScheduleCmd);
  DUMP_CHARS(preNScheduleCmd);
  DUMP_CHARS(postScheduleCmd);
  DUMP_CHARS(postNScheduleCmd);
  DUMP_NUM(waitforPreCmd);
  DUMP_NUM(waitforPostCmd);
  DUMP_NUM(blockCmd);
  DUMP_NUM(S_preScheduleCmd);
  DUMP_NUM(S_postScheduleCmd);
  DUMP_NUM(S_waitforPreCmd);
  DUMP_NUM(S_waitforPostCmd);
  DUMP_NUM(S_PreCmd);
  DUMP_NUM(S_PostCmd);
  DUMP_CHARS(booksCmd);
  DUMP_STR(archMC.mcName);
  DUMP_REF(archMC.mcP);
  DUMP_STR(dirMC.mcName);
  DUMP_REF(dirMC.mcP);
  DUMP_STR(dirArchMC.mcName);
  DUMP_REF(dirArchMC.mcP);
  DUMP_NUM(nwWaitOnError);
  DUMP_REF(nwPasswords);
  DUMP_NUM(nwpwfile);
  DUMP_NUM(nwIgnoreCompress);
  DUMP_NUM(PromptOnScroll);
  DUMP_NUM(ScrollLines);
  DUMP_NUM(filterFS);
  DUMP_REF(FSTypes);
  DUMP_NUM(ShortOptForm);
  DUMP_NUM(checkThresholds);
  DUMP_NUM(reconcileInterval);
  DUMP_NUM(maxThresholdProc);
  DUMP_NUM(maxReconcileProce);
  DUMP_NUM(minRecallDaemons);
  DUMP_NUM(maxRecallDaemons);
  DUMP_NUM(migFileExpiration);
  DUMP_NUM(mfsDevFd);
  DUMP_NUM(migfsck);
  DUMP_NUM(kernelMessages);
  DUMP_NUM(restoreMigState);
  DUMP_NUM(overlapRecall);
  DUMP_NUM(minMigFileSize);
  DUMP_NUM(maxTimeSlice);
  DUMP_NUM(bBackupReg);
  DUMP_STR(regBackupRootDir);
  DUMP_STR(regSaveRootDir);
  DUMP_NUM(bRunAsService);
  DUMP_NUM(bEventLogging);
  DUMP_NUM(bUseUNCNames);
  DUMP_NUM(skipNTPermissions);
  DUMP_NUM(skipNTSecurityCRC);
  DUMP_NUM(bBackupEventLog);
  DUMP_STR(eventBackupRootDir);
  DUMP_STR(eventRestoreRootDir);
  DUMP_NUM(commRestartDuration);
  DUMP_NUM(commRestartInterval);
  DUMP_NUM(NFStimeout);
  DUMP_NUM(useExtendedDataVerb);
  DUMP_NUM(recalldSlave);
  DUMP_NUM(stubNotify);
  DUMP_NUM(adminPromptNl);
  DUMP_CHARS(fromNode);
  DUMP_CHARS(fromOwner);
  DUMP_NUM(fastQueryBackup);
  DUMP_NUM(allowWildcardCh);
  DUMP_NUM(useUnicodeFileNames);
  DUMP_REF(owner);
  DUMP_NUM(httpPort);
  DUMP_NUM(httpsPort);
  DUMP_NUM(remoteAccessMask);
#undef DUMP_NUM
#undef DUMP_CHARS
#undef DUMP_STR
#undef DUMP_REF
#undef DUMP_BYTES
  std::fprintf(f, "file include exclude list\n");
  for (const InclExclEntry *e = v->fileInExList; e; e = e->nextP) {
    std::fprintf(f, "  nextP 0x%x mcInfo mcName 0x%x mcP 0x%x\n", ref32(e->nextP), ref32(e->mcName), ref32(e->mcP));
    std::fprintf(f, "    lineNumber %d mode %d %s func %d %s\n", e->lineNumber, e->mode,
                 e->mode == 1 ? "include" : "exclude", e->func,
                 pick(e->func, {{1, "all"}, {2, "archive"}, {3, "backup"}, {4, "spaceman"}, {5, "spaceman implicit"}},
                      "unknown"));
    std::fprintf(f, "    rawForm 0x%x >%s< pattern[0] %d\n", ref32(e->rawForm), e->rawForm ? e->rawForm : "NULL",
                 e->patternLen ? e->pattern[0] : 0);
  }
}
