// Option tables and their lookup: the option name table (names, minimum
// abbreviations, ids, whether the server may set the option), the option
// definition table (where and how each option's value is parsed and stored),
// the lookup object that indexes the name table by id, and the language
// table behind LANGUAGE. The tables are constant; nothing here stores values.
#pragma once

#include <cstddef>
#include <cstdint>

struct optionObject;
struct OptDefEntry;

// Option ids that the option code tests by number.
constexpr uint16_t OPT_ID_FIRST = 101;
constexpr uint16_t OPT_ID_LAST = 999;          // ZZZLASTENTRY ends both tables
constexpr int OPT_INDEX_SIZE = 1000;           // ids 0..999

constexpr uint16_t OPT_ADMINPROMPTNL = 121;
constexpr uint16_t OPT_ARCHIVESERVER = 123;
constexpr uint16_t OPT_AUTOMOUNT = 124;
constexpr uint16_t OPT_BACKUPSERVER = 132;
constexpr uint16_t OPT_CHECKTHRESHOLDS = 142;
constexpr uint16_t OPT_COMMMETHOD = 144;
constexpr uint16_t OPT_COMPRESSION = 149;
constexpr uint16_t OPT_DEFAULTSERVER = 162;
constexpr uint16_t OPT_DOMAIN = 167;
constexpr uint16_t OPT_EXCLUDE = 187;
constexpr uint16_t OPT_EXCLUDE_DIR = 189;
constexpr uint16_t OPT_EXCLUDE_FS = 193;
constexpr uint16_t OPT_INCLEXCL = 222;
constexpr uint16_t OPT_INCLUDE = 223;
constexpr uint16_t OPT_KERNELMESSAGES = 231;
constexpr uint16_t OPT_LANGUAGE = 242;
constexpr uint16_t OPT_MACHINENAME = 251;
constexpr uint16_t OPT_MAXRECALLDAEMONS = 257;
constexpr uint16_t OPT_MAXRECONCILEPROC = 258;
constexpr uint16_t OPT_MAXTHRESHOLDPROC = 259;
constexpr uint16_t OPT_MIGFILEEXPIRATION = 260;
constexpr uint16_t OPT_MIGRATESERVER = 261;
constexpr uint16_t OPT_MINRECALLDAEMONS = 262;
constexpr uint16_t OPT_NODENAME = 276;
constexpr uint16_t OPT_OPTFILE = 292;
constexpr uint16_t OPT_PASSWORD = 302;
constexpr uint16_t OPT_POSTNSCHEDULECMD = 306;
constexpr uint16_t OPT_POSTSCHEDULECMD = 307;
constexpr uint16_t OPT_PRENSCHEDULECMD = 308;
constexpr uint16_t OPT_PRESCHEDULECMD = 309;
constexpr uint16_t OPT_QUIET = 322;
constexpr uint16_t OPT_RECONCILEINTERVAL = 331;
constexpr uint16_t OPT_SERVERNAME = 348;
constexpr uint16_t OPT_TCPPORT = 367;
constexpr uint16_t OPT_TRACEFILE = 374;
constexpr uint16_t OPT_VERBOSE = 391;
constexpr uint16_t OPT_VIRTUALNODENAME = 395;
constexpr uint16_t OPT_PRESERVEPATH = 421;
constexpr uint16_t OPT_MINMIGFILESIZE = 431;
constexpr uint16_t OPT_OVERLAPRECALL = 432;

// Client-type bits (clientMask).
constexpr uint16_t CLIENT_BACKUP = 0x1;
constexpr uint16_t CLIENT_ADMIN = 0x2;
constexpr uint16_t CLIENT_GUIBACKUP = 0x4;
constexpr uint16_t CLIENT_GUIADMIN = 0x8;
constexpr uint16_t CLIENT_GUISCHED = 0x10;
constexpr uint16_t CLIENT_SPACEMGT = 0x20;
constexpr uint16_t CLIENT_API = 0x40;
constexpr uint16_t CLIENT_DICAD = 0x80;
constexpr uint16_t CLIENT_DIAGENT = 0x100;
constexpr uint16_t CLIENT_ANY = 0xFFFF;

// Places where an option may stand (fileMask).
constexpr uint8_t VALID_COMBINED = 1;
constexpr uint8_t VALID_SYSTEM = 2;
constexpr uint8_t VALID_USER = 4;
constexpr uint8_t VALID_INCLEXCL = 8;
constexpr uint8_t VALID_INCLEXCL2 = 16;
constexpr uint8_t VALID_ANY = 255;

// Environment bits (envMask). Bit 0x10 marks a family of platforms this
// client never runs on and has no name.
constexpr uint32_t ENV_DOS = 0x2;
constexpr uint32_t ENV_NETWARE = 0x4;
constexpr uint32_t ENV_WIN = 0x20;
constexpr uint32_t ENV_WINNT = 0x40;
constexpr uint32_t ENV_MACOS = 0x200;
constexpr uint32_t ENV_RBS = 0x10000;
constexpr uint32_t ENV_RBSGUI = 0x20000;
constexpr uint32_t ENV_MBCS = 0x40000;
constexpr uint32_t ENV_SPACEMGT = 0x80000;
constexpr uint32_t ENV_SINIX = 0x400000;
constexpr uint32_t ENV_SLOW_GETCWD = 0x1000000;
constexpr uint32_t ENV_LARGEBUFFERS = 0x4000000;
constexpr uint32_t ENV_ANY = 0xFFFFFFFF;

// Data kinds of a definition row.
enum OptDataKind : uint32_t {
  DK_NONE = 0,
  DK_BYTE = 1,
  DK_S16 = 2,
  DK_U16 = 3,
  DK_INT = 4,
  DK_U32 = 5,
  DK_BOOL = 6,
  DK_CHARS = 7,
  DK_STR = 9,
  DK_NAMELIST = 12,
  DK_PATLIST = 13,
  DK_LIST = 17,
};

// One row of the option name table.
struct OptNameEntry {
  const char *name;         // full name, upper case
  uint16_t minAbbrev;       // characters that select the option at least
  uint16_t id;              // 101..437; 999 ends the table
  uint16_t srvCanOverride;  // 1 when the server's option set may set it
};

// A value handler: parses the value text at *cursor (consumed from the left)
// using word (at least OPT_WORD_SIZE bytes, it held the option's name) and
// stores it when store is 1. Returns 0 or a return code.
constexpr size_t OPT_WORD_SIZE = 1024;
typedef int (*OptHandler)(optionObject *obj, char **cursor, char *word, int lineNumber,
                          const OptDefEntry *def, int store, uint8_t source);

// One row of the option definition table.
struct OptDefEntry {
  uint16_t id;
  uint32_t valuePlace;  // offset of the field in OptionValues plus 1; 0 = stores nothing there
  uint32_t dataKind;    // OptDataKind
  uint32_t bufferSize;  // size of a character array with its terminator; 0 otherwise
  uint32_t envMask;
  uint16_t clientMask;
  uint8_t fileMask;
  uint32_t valueType;
  int64_t minValue;     // lower bound, yes value or include/exclude mode
  int64_t maxValue;     // upper bound, no value or include/exclude function
  uint32_t subtype;
  OptHandler handler;
};

// The tables. Both end with the row of id 999 (ZZZLASTENTRY).
extern const OptNameEntry optNameTable[];
extern const size_t optNameTableRows;   // including ZZZLASTENTRY
extern const OptDefEntry optDefTable[];
extern const size_t optDefTableRows;    // including ZZZLASTENTRY

// The id of the first name row, in table order, that the word abbreviates;
// 999 when none does. The word is compared as given (callers upper-case it).
uint16_t optFindIdByName(const char *name);

// True for an option whose value is a secret (the node's password): its
// value is never shown, traced or logged; "****" stands in its place.
bool optIsSecret(uint16_t id);
constexpr const char OPT_SECRET_SHOWN[] = "****";

// The lookup object: the name table indexed by id.
struct OptLookup {
  const OptNameEntry *index[OPT_INDEX_SIZE];
  OptLookup *(*new_OptLookup)();
  void (*delete_OptLookup)(OptLookup *lookup);
  uint16_t (*optLookupFindId)(OptLookup *lookup, const char *name);
  const OptNameEntry *(*optLookupRow)(OptLookup *lookup, int id);
  const char *(*optLookupName)(OptLookup *lookup, int id);
  uint16_t (*optLookupMinAbbrev)(OptLookup *lookup, int id);
  uint16_t (*optLookupSrvOverride)(OptLookup *lookup, int id);
  int (*optLookupMatches)(OptLookup *lookup, const char *word, int id);
};

// A new lookup over the static name table, the caller's to delete (null
// allowed); null without memory.
OptLookup *new_OptLookup();
void delete_OptLookup(OptLookup *lookup);
// optFindIdByName: OPT_ID_LAST for an unknown name.
uint16_t optLookupFindId(OptLookup *lookup, const char *name);
// The row of an option id (static; null for a null lookup or an id out of
// range) and its fields (null or 0 then). Matches: 1 when word abbreviates
// the option's name.
const OptNameEntry *optLookupRow(OptLookup *lookup, int id);
const char *optLookupName(OptLookup *lookup, int id);
uint16_t optLookupMinAbbrev(OptLookup *lookup, int id);
uint16_t optLookupSrvOverride(OptLookup *lookup, int id);
int optLookupMatches(OptLookup *lookup, const char *word, int id);

// The language table behind LANGUAGE.
constexpr size_t LANG_CODE_SIZE = 27;
constexpr size_t LANG_WORD_SIZE = 81;
constexpr uint32_t LANG_FINAL_INDEX = 11;
struct LanguageEntry {
  uint32_t index;
  char code[LANG_CODE_SIZE];
  char word[LANG_WORD_SIZE];
};
extern const LanguageEntry optLanguageTable[];

// Looks up a language word (lower-cased in place) and writes its code into
// output (26 bytes, cleared first). 0 when found; 400 when unknown, unless
// allowDefault is 1, then "ameng" and 0. NULL word or output: 109.
constexpr size_t LANG_OUT_SIZE = 26;
[[nodiscard]] int optLookupLanguage(char *word, char *output, int allowDefault);
