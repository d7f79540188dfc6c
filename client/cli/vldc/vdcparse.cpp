// The command parser of the console client: finds the command and
// sub-command by their minimum abbreviations, collects the operands in place
// in the command line, checks every option against the options the command
// allows, keeps the per-command options in the CmdContext and gives every
// other option to the options object. It runs nothing; a refusal prints its
// message and returns its code.

#include "vdcparse.h"

#include "optparse.h"
#include "optshtab.h"
#include "pktsd.h"
#include "procopts.h"
#include "trace.h"
#include "vdcloop.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// A token that starts with '-' is an option. One that starts with '/' is an
// option only as "/NAME" or "/NAME=value", NAME being letters and digits; a
// path in the host's form ("/tmp/x.mac") is an operand.
bool isOptionToken(const char *p) {
  if (*p == '-') return true;
  if (*p != '/') return false;
  const char *q = p + 1;
  while (std::isalnum(static_cast<unsigned char>(*q))) ++q;
  return q > p + 1 && (*q == '\0' || *q == '=' || *q == ' ' || *q == '\t');
}

#define OPTS(name, ...) const char *const name[] = {__VA_ARGS__, nullptr}

OPTS(kIncrOpts, "CHANGINGRETRIES", "DOMAIN", "DIRSONLY", "FILESONLY", "INCRBYDATE", "MEMORYEFFICIENTBACKUP",
     "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC", "SLOWINCREMENTAL", "SUBDIR", "TAPEPROMPT", "VOLINFORMATION");
OPTS(kSelOpts, "CHANGINGRETRIES", "DIRSONLY", "FILESONLY", "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC", "SUBDIR",
     "TAPEPROMPT", "VOLINFORMATION");
OPTS(kRestOpts, "DIRSONLY", "FILESONLY", "FROMDATE", "FROMNODE", "FROMOWNER", "FROMTIME", "IFNEWER", "INACTIVE",
     "LATEST", "PICK", "PITDATE", "PITTIME", "PRESERVEPATH", "REPLACE", "RESTOREMIGSTATE", "SKIPNTPERMISSIONS",
     "SKIPNTSECURITYCRC", "SUBDIR", "TAPEPROMPT", "TODATE", "TOTIME", "VOLINFORMATION");
OPTS(kArchOpts, "ARCHMC", "DELETEFILES", "DESCRIPTION", "CHANGINGRETRIES", "DIRSONLY", "FILESONLY",
     "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC", "SUBDIR", "TAPEPROMPT", "VOLINFORMATION");
OPTS(kRetrOpts, "DESCRIPTION", "DIRSONLY", "FILESONLY", "FROMNODE", "FROMOWNER", "FROMDATE", "FROMTIME", "IFNEWER",
     "PICK", "PRESERVEPATH", "REPLACE", "RESTOREMIGSTATE", "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC", "SUBDIR",
     "TAPEPROMPT", "TODATE", "TOTIME", "VOLINFORMATION");
OPTS(kQArchOpts, "DESCRIPTION", "DIRSONLY", "FILESONLY", "FROMDATE", "FROMNODE", "FROMOWNER", "FROMTIME", "SUBDIR",
     "TODATE", "TOTIME");
OPTS(kQBackOpts, "DIRSONLY", "FILESONLY", "FROMDATE", "FROMNODE", "FROMOWNER", "FROMTIME", "PITDATE", "PITTIME",
     "SUBDIR", "TODATE", "TOTIME", "INACTIVE");
OPTS(kFromNodeOpts, "FROMNODE");
OPTS(kMgmtOpts, "FROMNODE", "DETAIL");
OPTS(kTraceOpts, "ALL", "OFF", "ON");
OPTS(kDelArchOpts, "DESCRIPTION", "PICK", "SUBDIR", "NOPROMPT");

OPTS(kCommonOpts, "BACKUPEVENTLOG", "BACKUPREGISTRY", "COMMMETHOD", "COMPORT", "COMPRESSION", "COMPRESSALWAYS",
     "CPICBUFFERSIZE", "CPICMODENAME", "DATEFORMAT", "DOMAIN", "ERRORLOGNAME", "EDITOR", "ERRORLOGRETENTION",
     "EVENTLOGGING", "FILESPACE", "FOLLOWSYMBOLIC", "IPXBUFFERSIZE", "IPXSERVERADDRESS", "IPXSOCKET",
     "LANADAPTER", "LANGUAGE", "LARGECOMMBUFFERS", "MACHINENAME", "MAXCMDRETRIES", "NAMEDPIPENAME",
     "NETBIOSBUFFERSIZE", "NETBIOSNAME", "NETBIOSSERVERNAME", "NETBIOSTIMEOUT", "NFSTIMEOUT", "NODENAME", "NOTRACE",
     "NUMBERFORMAT", "NWPWFILE", "NWUSER", "OPTFILE", "PARTNERLUNAME", "PASSWORD", "PASSWORDACCESS",
     "POSTNSCHEDULECMD", "POSTSCHEDULECMD", "PRENSCHEDULECMD", "PRESCHEDULECMD", "QUERYSCHEDPERIOD", "QUIET",
     "RETRYPERIOD", "RUNASSERVICE", "SCHEDCOMPLETEACTION", "SCHEDLOGNAME", "SCHEDLOGRETENTION", "SCHEDMODE",
     "SCHEDRUNS", "SCROLLLINES", "SCROLLPROMPT", "SERVERNAME", "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC",
     "SYMBOLICDESTINATION", "TAPEPROMPT", "TCPBUFFSIZE", "TCPCLIENTADDRESS", "TCPCLIENTPORT", "TCPPORT",
     "TCPSERVERADDRESS", "TCPWINDOWSIZE", "TESTFLAGS", "TIMEFORMAT", "TFLAGS", "TPNAME", "TRACEFILE", "TRACEFLAGS",
     "TRACEMAX", "TXNBYTELIMIT", "USELARGEBUFFERS", "USEUNCNAMES", "VERBOSE", "VIRTUALMOUNTPOINT",
     "VIRTUALNODENAME", "VIRTUALROOTUSER", "USEUNICODEFILENAMES");
OPTS(kLoopRefused, "COMMMETHOD", "MACHINENAME", "NODENAME", "SERVERNAME", "TCPPORT", "TCPSERVERADDRESS");

const CmdEntry kQueryTable[] = {
    {"ACCESS", 2, VDC_SUB_ACCESS, nullptr},       {"ARCHIVE", 2, VDC_SUB_ARCHIVE, kQArchOpts},
    {"BACKUP", 1, VDC_SUB_BACKUP, kQBackOpts},    {"FILESPACE", 1, VDC_SUB_FILESPACE, kFromNodeOpts},
    {"FILESYSTEM", 1, VDC_SUB_FILESPACE, kFromNodeOpts}, {"DRIVE", 1, VDC_SUB_FILESPACE, kFromNodeOpts},
    {"VOLUME", 1, VDC_SUB_FILESPACE, kFromNodeOpts}, {"INCLEXCL", 8, VDC_SUB_INCLEXCL, nullptr},
    {"MGMTCLASS", 1, VDC_SUB_MGMTCLASS, kMgmtOpts}, {"OPTIONS", 1, VDC_SUB_OPTIONS, nullptr},
    {"RESTORE", 1, VDC_SUB_RESTORE, nullptr},     {"SCHEDULE", 2, VDC_SUB_SCHEDULE, nullptr},
    {"SESSION", 2, VDC_SUB_SESSION, nullptr},     {"TSA", 3, VDC_SUB_TSA, nullptr},
    {"TRACESTATUS", 1, VDC_SUB_TRACESTATUS, kTraceOpts},
};
const CmdEntry kDeleteTable[] = {
    {"ACCESS", 2, VDC_SUB_ACCESS, nullptr},    {"ARCHIVE", 2, VDC_SUB_ARCHIVE, kDelArchOpts},
    {"FILESPACE", 1, VDC_SUB_FILESPACE, nullptr}, {"FILESYSTEM", 1, VDC_SUB_FILESPACE, nullptr},
    {"DRIVE", 1, VDC_SUB_FILESPACE, nullptr},  {"VOLUME", 1, VDC_SUB_FILESPACE, nullptr},
};
const CmdEntry kSetTable[] = {{"ACCESS", 1, VDC_SUB_ACCESS, nullptr}, {"PASSWORD", 1, VDC_SUB_PASSWORD, nullptr}};
const CmdEntry kCancelTable[] = {{"RESTORE", 1, VDC_SUB_RESTORE, nullptr}};
const CmdEntry kRestartTable[] = {{"RESTORE", 1, VDC_SUB_RESTORE, nullptr}};

constexpr int kEscapeChar = 27;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void upper(std::string &s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The id of an option given by its full name, or 999.
uint16_t idOfName(const char *name) {
  for (size_t i = 0; i + 1 < optNameTableRows; ++i)
    if (std::strcmp(optNameTable[i].name, name) == 0) return optNameTable[i].id;
  return OPT_ID_LAST;
}

bool listHolds(const char *const *list, uint16_t id) {
  for (; list && *list; ++list)
    if (idOfName(*list) == id) return true;
  return false;
}

bool isOption(uint16_t id, const char *name) { return id == idOfName(name); }

bool takesSubcommand(int code) {
  return code == VDC_QUERY || code == VDC_DELETE || code == VDC_SET || code == VDC_CANCEL || code == VDC_RESTART;
}

// The most operands (the sub-command word included) the command takes;
// 0 for commands that take none.
int operandLimit(const CmdContext *c) {
  const int cmd = c->command, sub = c->subcommand;
  switch (cmd) {
  case VDC_HELP:
    return 2;  // a command and its sub-command: that command's help
  case VDC_LOOP:
    return 0;
  case VDC_CANCEL:
  case VDC_RESTART:
    return 1;
  case VDC_DELETE:
    return sub == VDC_SUB_ACCESS || sub == VDC_SUB_FILESPACE ? 1 : 2;
  case VDC_QUERY:
    switch (sub) {
    case VDC_SUB_ACCESS:
    case VDC_SUB_FILESPACE:
    case VDC_SUB_MGMTCLASS:
    case VDC_SUB_OPTIONS:
    case VDC_SUB_RESTORE:
    case VDC_SUB_SCHEDULE:
    case VDC_SUB_TRACESTATUS:
      return 1;
    default:
      return 2;
    }
  case VDC_RESTORE:
  case VDC_RETRIEVE:
    return 2;
  case VDC_SET:
    return sub == VDC_SUB_ACCESS ? 5 : 3;
  case VDC_SCHEDULE:
  case VDC_MACRO:
    return 1;
  default:
    return 20;
  }
}

// Step 1 of a parse: the per-command values back to their starting state.
void resetCommandValues(CmdContext *c) {
  c->command = c->subcommand = 0;
  c->inactive = c->dirsOnly = c->filesOnly = c->latest = c->pick = c->restartRestore = c->deleteFiles = 0;
  c->incrByDate = c->detail = c->noPrompt = c->volInformation = c->ifNewer = 0;
  c->fromDateGiven = c->toDateGiven = c->pitDateGiven = 0;
  c->fromDate.hour = c->fromDate.minute = c->fromDate.second = 0;
  c->toDate.hour = c->pitDate.hour = 23;
  c->toDate.minute = c->pitDate.minute = 59;
  c->toDate.second = c->pitDate.second = 59;
  c->traceState = 'g';
  c->preservePath = 1;
  c->fromNode[0] = c->fromOwner[0] = '\0';
  c->operandCount = 0;
  if (c->options && c->options->values) {
    McRef &mc = c->options->values->archMC;
    if (mc.mcName) vdmemFree(mc.mcName, __FILE__, __LINE__);
    mc.mcName = nullptr;
    mc.mcP = nullptr;
  }
}

// Step 2: where the line comes from. >0 a refusal, <0 nothing to parse.
int fetchLine(CmdContext *c, int argc, char **argv) {
  if (c->loopMode == 1 || c->macroDepth > 0) {
    for (;;) {
      const int rc = vdcReadLine(c->line);
      if (rc == 1) continue;  // an empty line: read again
      return rc;
    }
  }
  const NlsGlobal *g = nlGetGlobal();
  if (g && g->schedulerMode && argc > 0 && argv && argv[0]) {
    std::snprintf(c->line, sizeof c->line, "%s", argv[0]);
  } else if (c->line[0] == '\0') {
    vdcJoinArgs(argc, argv, c->line, sizeof c->line);
  }
  return 0;
}

int growOperands(CmdContext *c) {
  if (c->operandCount < c->operandCapacity) return 0;
  void **array = reinterpret_cast<void **>(c->operands);
  int used = c->operandCount, capacity = c->operandCapacity;
  if (parseGrowArray(&array, &used, &capacity) != 0) {
    nlFprintf(stderr, MSG_1075_THERE_IS_NOT_ENOUGH);
    return RC_NO_MEMORY;
  }
  c->operands = reinterpret_cast<char **>(array);
  c->operandCapacity = capacity;
  return 0;
}

// The text up to the first blank or tab, for the messages about an option.
std::string firstWord(const char *text) {
  std::string s = text;
  const size_t b = s.find_first_of(" \t");
  return b == std::string::npos ? s : s.substr(0, b);
}

int parseDateOption(CmdContext *c, uint16_t id, const char *value, const char *token) {
  int rc = 0;
  if (isOption(id, "FROMDATE")) rc = dateParse(value, &c->fromDate), c->fromDateGiven = 1;
  else if (isOption(id, "TODATE")) rc = dateParse(value, &c->toDate), c->toDateGiven = 1;
  else if (isOption(id, "PITDATE")) rc = dateParse(value, &c->pitDate), c->pitDateGiven = 1;
  else if (isOption(id, "FROMTIME")) rc = timeParse(value, &c->fromDate);
  else if (isOption(id, "TOTIME")) rc = timeParse(value, &c->toDate);
  else rc = timeParse(value, &c->pitDate);
  if (rc != 0) {
    nlFprintf(stderr, MSG_1107_OPTION_OR_VALUE_IS, token);
    return -1;
  }
  return 0;
}

int parsePreservePath(CmdContext *c, const char *value) {
  std::string v = value;
  upper(v);
  struct Word {
    const char *word;
    int min;
    int16_t value;
  };
  static const Word kWords[] = {{"COMPLETE", 1, 2}, {"ALL", 3, 2},     {"PARTIAL", 1, 1}, {"SUBTREE", 3, 1},
                                {"NONE", 1, 0},     {"FLATTEN", 4, 0}, {"NOBASE", 6, 3}};
  for (const Word &w : kWords) {
    if (pkAbbrevMatch(v.c_str(), w.word, w.min)) {
      c->preservePath = w.value;
      return 0;
    }
  }
  nlFprintf(stderr, MSG_1038_VALUE_IS_NOT_VALID, value);
  return RC_OPT_INVALID;
}

// The effect of an option that the command allows.
int applyOption(CmdContext *c, uint16_t id, std::string &name, char *value, const char *token) {
  // The schedule commands are never taken from the command line, but an
  // empty one there blocks the server's commands as the options file's
  // line does.
  static const char *const kScheduleCmds[] = {"PRESCHEDULECMD", "PRENSCHEDULECMD", "POSTSCHEDULECMD",
                                              "POSTNSCHEDULECMD", nullptr};
  if (listHolds(kScheduleCmds, id)) {
    if (value[0] == '\0') c->options->values->blockCmd = 1;
    return 0;
  }
  if (isOption(id, "OPTFILE")) return 0;
  if (isOption(id, "ALL")) return c->traceState = 'g', 0;
  if (isOption(id, "OFF")) return c->traceState = 'f', 0;
  if (isOption(id, "ON")) return c->traceState = 'e', 0;
  if (isOption(id, "ARCHMC")) {
    if (value[0] == '\0') {
      nlFprintf(stderr, MSG_1107_OPTION_OR_VALUE_IS, value);
      return -1;
    }
    McRef &mc = c->options->values->archMC;
    if (mc.mcName) vdmemFree(mc.mcName, __FILE__, __LINE__);
    mc.mcName = vdmemStrdup(value, __FILE__, __LINE__);
    mc.mcP = nullptr;
    if (!mc.mcName) {
      nlFprintf(stderr, MSG_1085_THERE_IS_NOT_ENOUGH);
      return -1;
    }
    pkStrUpper(mc.mcName);
    return 0;
  }
  if (isOption(id, "DESCRIPTION")) {
    // A description the server cannot keep whole is refused, never cut.
    if (std::strlen(value) > VDC_DESCRIPTION_SIZE) {
      nlFprintf(stderr, MSG_1150_DESCRIPTION_IS_CHARACTERS_LONG, static_cast<unsigned>(std::strlen(value)), static_cast<unsigned>(VDC_DESCRIPTION_SIZE));
      return -1;
    }
    std::snprintf(c->description, sizeof c->description, "%s", value);
    return 0;
  }
  static const char *const kDates[] = {"FROMDATE", "TODATE", "PITDATE", "FROMTIME", "TOTIME", "PITTIME", nullptr};
  if (listHolds(kDates, id)) return parseDateOption(c, id, value, token);
  if (isOption(id, "FROMNODE") || isOption(id, "FROMOWNER")) {
    const size_t n = std::strlen(value);
    if (n < 1 || n > VDC_NAME_SIZE - 1) {
      nlFprintf(stderr, MSG_1107_OPTION_OR_VALUE_IS, value);
      return -1;
    }
    std::memcpy(isOption(id, "FROMNODE") ? c->fromNode : c->fromOwner, value, n + 1);
    return 0;
  }
  if (isOption(id, "NOTRACE")) return trReset(), 0;
  if (isOption(id, "PRESERVEPATH")) return parsePreservePath(c, value);
  struct Flag {
    const char *name;
    uint8_t CmdContext::*field;
  };
  static const Flag kFlags[] = {{"DELETEFILES", &CmdContext::deleteFiles}, {"DETAIL", &CmdContext::detail},
                                {"DIRSONLY", &CmdContext::dirsOnly},       {"FILESONLY", &CmdContext::filesOnly},
                                {"IFNEWER", &CmdContext::ifNewer},         {"INACTIVE", &CmdContext::inactive},
                                {"INCRBYDATE", &CmdContext::incrByDate},   {"LATEST", &CmdContext::latest},
                                {"NOPROMPT", &CmdContext::noPrompt},       {"PICK", &CmdContext::pick},
                                {"VOLINFORMATION", &CmdContext::volInformation}};
  for (const Flag &f : kFlags) {
    if (isOption(id, f.name)) {
      c->*f.field = 1;
      return 0;
    }
  }
  const int rc = optParseOption(c->options, value, name.data(), 0, 1, SRC_APPL);
  if (rc != 0) nlFprintf(stderr, MSG_1107_OPTION_OR_VALUE_IS, firstWord(token).c_str());
  return rc;
}

// What messages and the trace show of an option token: a secret option's
// value is replaced by "****".
std::string shownToken(const std::string &token, uint16_t id) {
  const size_t eq = token.find('=');
  if (!optIsSecret(id) || eq == std::string::npos || eq + 1 == token.size()) return token;
  return token.substr(0, eq + 1) + OPT_SECRET_SHOWN;
}

// One option token starting at *cursor; the cursor ends behind its value.
int parseOption(CmdContext *c, const CmdEntry *row, const CmdEntry *subRow, const char **cursor) {
  const char *start = *cursor;
  std::string token(std::strlen(start) + 1, '\0');
  // The buffer holds the whole text: the token is never cut.
  static_cast<void>(pkGetToken(cursor, token.data(), token.size()));
  token.resize(std::strlen(token.c_str()));
  std::string name = token.substr(1);
  std::string value(std::strlen(start) + 1, '\0');
  const size_t eq = name.find('=');
  if (eq != std::string::npos) name.resize(eq);
  std::string upperName = name;
  upper(upperName);
  const uint16_t id = optFindIdByName(upperName.c_str());
  const std::string shown = shownToken(token, id);
  if (eq != std::string::npos) {
    *cursor = start + 1 + eq + 1;
    if (pkGetOptionValue(cursor, value.data(), value.size()) == RC_UNTERMINATED_QUOTE) {
      nlFprintf(stderr, MSG_1125_ARGUMENT_OPENS_QUOTE_THAT, firstWord(shown.c_str()).c_str());
      return RC_UNTERMINATED_QUOTE;
    }
  }
  // A trace line only: the error log never holds the arguments.
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Argument is: '%s', value: '%s'\n", name.c_str(),
             value[0] == '\0' ? "No value supplied" : optIsSecret(id) ? OPT_SECRET_SHOWN : value.c_str());
  name = upperName;
  if (id == OPT_ID_LAST || id == OPT_LANGUAGE) {
    nlFprintf(stderr, MSG_1107_OPTION_OR_VALUE_IS, shown.c_str());
    return RC_OPT_INVALID;
  }
  if (c->loopMode == 1 && listHolds(kLoopRefused, id)) {
    nlFprintf(stderr, MSG_1808_OPTION_CANNOT_BE_CHANGED, shown.c_str());
    return RC_OPT_INVALID;
  }
  if (!listHolds(kCommonOpts, id)) {
    const char *const *list = row->options;
    if (list == nullptr && subRow && (c->command == VDC_QUERY || c->command == VDC_DELETE ||
                                      c->command == VDC_SET || c->command == VDC_CANCEL))
      list = subRow->options;
    if (list == nullptr) {
      nlFprintf(stderr, MSG_1108_OPTION_CANNOT_BE_USED, shown.c_str(), row->word);
      return RC_OPT_INVALID;
    }
    if (!listHolds(list, id)) {
      nlFprintf(stderr, MSG_1108_OPTION_CANNOT_BE_USED, shown.c_str(), row->word);
      return -1;
    }
  }
  return applyOption(c, id, name, value.data(), shown.c_str());
}

// The token at *cursor ended in place in the line, its quotes dropped
// (a closing quote only when it matches the opening one). Null after a
// double quote that is never closed (message 1125).
char *takeOperand(const char **cursor, char *lineEnd) {
  char *start = const_cast<char *>(*cursor);
  std::string scratch(static_cast<size_t>(lineEnd - start) + 1, '\0');
  if (*start == '"') {
    if (pkGetQuotedToken(cursor, scratch.data(), scratch.size()) == RC_UNTERMINATED_QUOTE) {
      // The quote runs to the end of the line: all of it is the operand.
      std::string rest(start, lineEnd);
      rest.erase(rest.find_last_not_of(" \t\r\n") + 1);
      nlFprintf(stderr, MSG_1125_ARGUMENT_OPENS_QUOTE_THAT, rest.c_str());
      return nullptr;
    }
  } else {
    // The buffer holds the whole text: the token is never cut.
    static_cast<void>(pkGetToken(cursor, scratch.data(), scratch.size()));
  }
  char *end = const_cast<char *>(*cursor);
  if (*end) {
    *end = '\0';
    *cursor = end + 1;
  }
  const char quote = *start;
  if (quote == '"' || quote == '\'') ++start;
  const size_t n = std::strlen(start);
  if (n > 0 && (start[n - 1] == '"' || (quote == '\'' && start[n - 1] == quote))) start[n - 1] = '\0';
  return start;
}

// Looks the first word up; a word that is no command falls back to the
// default command. >0/<0 a refusal, 0 found, kFoundDefault found and the scan
// restarts.
constexpr int kFoundDefault = 2;

int findCommandWord(CmdContext *c, const char *word, int *row) {
  if (static_cast<unsigned char>(word[0]) == kEscapeChar) {
    c->command = VDC_ESCAPE;
    *row = -1;
    return 0;
  }
  // The usual ways of asking a program for help ask for HELP.
  if (strcasecmp(word, "--help") == 0 || strcasecmp(word, "-help") == 0 || std::strcmp(word, "-?") == 0) {
    c->command = vdcFindCommand("HELP", row);
    return 0;
  }
  c->command = vdcFindCommand(word, row);
  if (c->command != 0) return 0;
  // A word that is no command is a typing error, never an operand of the
  // default command: only a line that starts with an option runs that.
  if (c->loopMode == 1 || c->macroDepth > 0 || !isOptionToken(word)) {
    nlFprintf(stderr, MSG_1141_IS_NO_COMMAND, word);
    return -1;
  }
  const char *fallback = c->options && c->options->values ? c->options->values->vldcDefaultCommand : "";
  c->command = vdcFindCommand(fallback, row);
  if (c->command == 0) {
    nlFprintf(stderr, MSG_1141_IS_NO_COMMAND, fallback);
    return -1;
  }
  return kFoundDefault;
}

int findSubcommand(CmdContext *c, const CmdEntry *row, const char **cursor, char *lineEnd, int *subRow) {
  const char *p = *cursor;
  while (isBlank(*p)) ++p;
  *cursor = p;
  if (*p == '\0') {
    nlFprintf(stderr, MSG_1142_COMMAND_NEEDS_SUB_COMMAND, row->word, row->word);
    return -1;
  }
  if (*p == '"' || isOptionToken(p)) {
    nlFprintf(stderr, MSG_1138_COMMAND_NEEDS_ITS_SUB, row->word);
    return -1;
  }
  if (growOperands(c) != 0) return RC_NO_MEMORY;
  char *word = takeOperand(cursor, lineEnd);
  if (!word) return RC_UNTERMINATED_QUOTE;
  c->operands[c->operandCount++] = word;
  int rows = 0;
  const CmdEntry *table = vdcSubTable(c->command, &rows);
  c->subcommand = vdcFindKeyword(word, table, rows, subRow);
  if (c->subcommand == 0) {
    nlFprintf(stderr, MSG_1139_IS_NO_SUB_COMMAND, word, row->word);
    return -1;
  }
  return 0;
}

// Step 5: the end of the line.
int finishLine(CmdContext *c) {
  if (c->latest && c->pick) {
    nlFprintf(stderr, MSG_1117_OPTIONS_LATEST_AND_PICK);
    return 1;
  }
  if (c->dirsOnly && c->filesOnly) {
    nlFprintf(stderr, MSG_1143_OPTIONS_DIRSONLY_AND_FILESONLY);
    return 1;
  }
  c->verbose = c->options && c->options->values && c->options->values->msgMode == 4 ? 1 : 0;
  return 0;
}

int parseTokens(CmdContext *c) {
  char *lineEnd = c->line + std::strlen(c->line);
  const char *cursor = c->line;
  int row = -1, subRow = -1;
  for (;;) {
    if (growOperands(c) != 0) return RC_NO_MEMORY;
    while (isBlank(*cursor)) ++cursor;
    if (*cursor == '\0') {
      if (c->command == 0) return 0;  // nothing on the line
      return finishLine(c);
    }
    if (c->command == 0) {
      std::string word(std::strlen(cursor) + 1, '\0');
      const char *after = cursor;
      int rc = *cursor == '"' ? pkGetQuotedToken(&after, word.data(), word.size())
                              : pkGetToken(&after, word.data(), word.size());
      if (rc == RC_UNTERMINATED_QUOTE) {
        nlFprintf(stderr, MSG_1125_ARGUMENT_OPENS_QUOTE_THAT, word.c_str());
        return rc;
      }
      rc = findCommandWord(c, word.c_str(), &row);
      if (rc != 0 && rc != kFoundDefault) return rc;
      if (rc == 0) cursor = after;  // else the first word is read again as an operand
      if (takesSubcommand(c->command)) {
        rc = findSubcommand(c, &vdcCommandTable[row], &cursor, lineEnd, &subRow);
        if (rc != 0) return rc;
      }
      continue;
    }
    const CmdEntry *cmdRow = row >= 0 ? &vdcCommandTable[row] : nullptr;
    int subRows = 0;
    const CmdEntry *subTable = vdcSubTable(c->command, &subRows);
    const CmdEntry *sub = subTable && subRow >= 0 ? &subTable[subRow] : nullptr;
    if (isOptionToken(cursor)) {
      static const CmdEntry kEscapeRow = {"\x1b", 1, VDC_ESCAPE, nullptr};
      const int rc = parseOption(c, cmdRow ? cmdRow : &kEscapeRow, sub, &cursor);
      if (rc != 0) return rc;
      continue;
    }
    const int limit = operandLimit(c);
    if (limit == 0 || (limit == 1 && takesSubcommand(c->command) && c->operandCount >= 1)) {
      std::string word(std::strlen(cursor) + 1, '\0');
      const char *p = cursor;
      // The buffer holds the whole text: the token is never cut.
      static_cast<void>(pkGetToken(&p, word.data(), word.size()));
      nlFprintf(stderr, MSG_1038_VALUE_IS_NOT_VALID, word.c_str());
      nlFprintf(stderr, MSG_1820_THIS_COMMAND_TAKES_NO);
      return -1;
    }
    if (c->operandCount >= limit) {
      nlFprintf(stderr, MSG_1102_COMMAND_HAS_TOO_MANY);
      return -1;
    }
    char *operand = takeOperand(&cursor, lineEnd);
    if (!operand) return RC_UNTERMINATED_QUOTE;
    // An empty operand names nothing: never the current folder, never a
    // file. Only SET PASSWORD's operands are no file names.
    if (operand[0] == '\0' && c->command != VDC_SET) {
      nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, operand);
      return -1;
    }
    c->operands[c->operandCount++] = operand;
  }
}

} // namespace

const CmdEntry vdcCommandTable[] = {
    {"INCREMENTAL", 1, VDC_INCREMENTAL, kIncrOpts}, {"SELECTIVE", 1, VDC_SELECTIVE, kSelOpts},
    {"RESTORE", 3, VDC_RESTORE, kRestOpts},         {"RESTART", 5, VDC_RESTART, nullptr},
    {"ARCHIVE", 1, VDC_ARCHIVE, kArchOpts},         {"RETRIEVE", 3, VDC_RETRIEVE, kRetrOpts},
    {"REGBACK", 4, VDC_REGBACK, nullptr},             {"REGREST", 4, VDC_REGREST, nullptr},
    {"EVENTBACK", 6, VDC_EVENTBACK, nullptr},         {"EVENTREST", 6, VDC_EVENTREST, nullptr},
    {"HELP", 1, VDC_HELP, nullptr},                 {"QUERY", 1, VDC_QUERY, nullptr},
    {"MACRO", 2, VDC_MACRO, nullptr},               {"?", 1, VDC_HELP, nullptr},
    {"QUIT", 3, VDC_QUIT, nullptr},                 {"LOOP", 4, VDC_LOOP, nullptr},
    {"DELETE", 1, VDC_DELETE, nullptr},             {"SET", 3, VDC_SET, nullptr},
    {"SCHEDULE", 3, VDC_SCHEDULE, nullptr},         {"CANCEL", 3, VDC_CANCEL, nullptr},
};
const int vdcCommandRows = static_cast<int>(sizeof vdcCommandTable / sizeof vdcCommandTable[0]);

const CmdEntry *vdcSubTable(int command, int *rows) {
  auto give = [rows](const CmdEntry *t, size_t n) {
    *rows = static_cast<int>(n);
    return t;
  };
  switch (command) {
  case VDC_QUERY: return give(kQueryTable, std::size(kQueryTable));
  case VDC_DELETE: return give(kDeleteTable, std::size(kDeleteTable));
  case VDC_SET: return give(kSetTable, std::size(kSetTable));
  case VDC_CANCEL: return give(kCancelTable, std::size(kCancelTable));
  case VDC_RESTART: return give(kRestartTable, std::size(kRestartTable));
  default: *rows = 0; return nullptr;
  }
}

int vdcFindKeyword(const char *word, const CmdEntry *table, int rows, int *row) {
  *row = -1;
  if (!word || !table) return 0;
  std::string w = word;
  upper(w);
  for (int i = 0; i < rows; ++i) {
    if (pkAbbrevMatch(w.c_str(), table[i].word, table[i].minAbbrev)) {
      *row = i;
      return table[i].code;
    }
  }
  return 0;
}

int vdcFindCommand(const char *word, int *row) {
  const int code = vdcFindKeyword(word, vdcCommandTable, vdcCommandRows, row);
  if (code == VDC_SCHEDULE && vdcContext()->commandRunning) {
    *row = -1;
    return 0;
  }
  return code;
}

namespace {

void wipeText(char *text) {
  volatile char *p = text;
  for (size_t k = 0; p[k] != '\0'; ++k) p[k] = '\0';
}

bool wordIs(const char *arg, const char *keyword, int minLength) {
  std::string w = arg ? arg : "";
  upper(w);
  return pkAbbrevMatch(w.c_str(), keyword, minLength) != 0;
}

} // namespace

void vdcJoinArgs(int argc, char **argv, char *line, size_t size) {
  std::string out;
  // SET PASSWORD's operands are passwords too.
  const bool setPassword = argc > 2 && argv && argv[1] && argv[2] && wordIs(argv[1], "SET", 3) &&
                           wordIs(argv[2], "PASSWORD", 1);
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    std::string arg = argv[i];
    // An argument is one token of the line whatever it holds: one already
    // quoted whole keeps its quotes, an empty one becomes two quotes.
    const bool quotedWhole = arg.size() >= 2 && (arg[0] == '"' || arg[0] == '\'') && arg.back() == arg[0] &&
                             arg.find(arg[0], 1) == arg.size() - 1;
    // One that opens a double quote it never closes stays as it is: the
    // parser names it whole as an open quote (wrapped in quotes of its own
    // it would read as an empty operand and a stray word).
    const bool openQuote = !quotedWhole && arg[0] == '"' && arg.find('"', 1) == std::string::npos;
    if (arg.empty()) {
      arg = "\"\"";
    } else if (quotedWhole && arg[0] == '\'' && arg.find('"') == std::string::npos) {
      arg = "\"" + arg.substr(1, arg.size() - 2) + "\"";  // the line groups with double quotes
    } else if (!quotedWhole && !openQuote && arg.find_first_of(" \t") != std::string::npos) {
      const size_t eq = arg.find('=');
      if (isOptionToken(arg.c_str()) && eq != std::string::npos)
        arg = arg.substr(0, eq + 1) + "\"" + arg.substr(eq + 1) + "\"";
      else
        arg = "\"" + arg + "\"";
    }
    out += arg;
    out += ' ';
    wipeText(arg.data());
    // A password given on the command line leaves no trace in the argument
    // vector: everything from the equals sign on is overwritten.
    const bool option = isOptionToken(argv[i]);
    char *eq = std::strchr(argv[i], '=');
    if (option && eq) {
      std::string name(argv[i] + 1, eq);
      if (wordIs(name.c_str(), "PASSWORD", 3)) wipeText(eq);
    } else if (setPassword && i > 2 && !option) {
      wipeText(argv[i]);
    }
  }
  std::snprintf(line, size, "%s", out.c_str());
  wipeText(out.data());
}

std::string vdcShownLine(const char *line) {
  std::string out;
  const char *p = line ? line : "";
  int words = 0;
  bool setPassword = false;
  std::string word(std::strlen(p) + 1, '\0');
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    const char *start = p;
    if (isOptionToken(p)) {
      static_cast<void>(pkGetToken(&p, word.data(), word.size()));
      const char *eq = std::strchr(word.c_str(), '=');
      std::string name(word.c_str() + 1, eq ? eq : word.c_str() + std::strlen(word.c_str()));
      upper(name);
      if (eq && optIsSecret(optFindIdByName(name.c_str()))) {
        // The value may be quoted, blanks and all: all of it is hidden.
        p = start + (eq - word.c_str()) + 1;
        static_cast<void>(pkGetOptionValue(&p, word.data(), word.size()));
        out.append(start, static_cast<size_t>(std::strchr(start, '=') - start) + 1);
        if (word[0] != '\0') out += OPT_SECRET_SHOWN;
      } else {
        out.append(start, p);
      }
    } else {
      static_cast<void>(*p == '"' ? pkGetQuotedToken(&p, word.data(), word.size())
                                  : pkGetToken(&p, word.data(), word.size()));
      ++words;
      if (words == 1) setPassword = wordIs(word.c_str(), "SET", 3);
      else if (words == 2) setPassword = setPassword && wordIs(word.c_str(), "PASSWORD", 1);
      if (words > 2 && setPassword) out += OPT_SECRET_SHOWN;
      else out.append(start, p);
    }
    out += ' ';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

const char *vdcShownOperand(const CmdContext *c, int i) {
  if (c->command == VDC_SET && c->subcommand == VDC_SUB_PASSWORD && i > 0) return OPT_SECRET_SHOWN;
  return c->operands[i] ? c->operands[i] : "";
}

int vdcParse(int argc, char **argv, ParseKeyword *preParse) {
  CmdContext *c = vdcContext();
  resetCommandValues(c);
  int rc = fetchLine(c, argc, argv);
  if (rc < 0) return 0;
  if (rc > 0) return rc;
  if (preParse) {
    const char *cursor = c->line;
    return parseKeywordArgs(&cursor, preParse);
  }
  return parseTokens(c);
}
