// The options record: the flat record of option values that the preferences
// sheet edits, one entry per option in a fixed order, each entry its value
// fields, then the limits a page checks, then a status byte. This module
// fills a record from an option set, marks which entries may be edited, and
// compares an edited record with the loaded one to build the option lines
// that must be rewritten. It never touches a file; the options editor does.
#pragma once

#include "procopts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status byte: bits 0 to 4 the option's source in the editor's option set;
// a page enables an option's controls exactly when (status & DCG_EDITABLE).
constexpr uint8_t DCG_SOURCE_MASK = 0x1F;
constexpr uint8_t DCG_CLIENT_FILE = 0x20;  // editable, written into the client options file
constexpr uint8_t DCG_SYSTEM_FILE = 0x40;  // editable, written into the system options file
constexpr uint8_t DCG_EDITABLE = DCG_CLIENT_FILE | DCG_SYSTEM_FILE;

constexpr int DCG_COMM_ROOM = 10;  // availability flags kept for the communication methods

// A text of N characters (N + 1 with its terminator) and the longest text a
// page accepts.
template <size_t N>
struct DcgTextEntry {
  char text[N + 1];
  int32_t maxLength;
  uint8_t status;
};
// A flag, a choice index or a number that no page limits.
struct DcgValueEntry {
  int32_t value;
  uint8_t status;
};
struct DcgNumberEntry {
  int32_t value;
  int32_t minimum;
  int32_t maximum;
  uint8_t status;
};
struct DcgShortEntry {
  uint16_t value;
  uint16_t minimum;
  uint16_t maximum;
  uint8_t status;
};
// ERRORLOGRETENTION and SCHEDLOGRETENTION.
struct DcgRetentionEntry {
  int32_t pruning;  // 0: the log is never pruned
  uint16_t days;
  uint16_t minimumDays;
  uint16_t maximumDays;
  int32_t save;     // 1: pruned entries are kept ("S")
  uint8_t status;
};
struct DcgDirMcEntry {
  const char *selected;  // one of list, or NULL
  const char **list;     // NULL-terminated list of class names, or NULL
  uint8_t status;
};
struct DcgReplaceEntry {
  int32_t choice;  // 0 prompt, 1 no, 2 replace
  int32_t all;     // with choice 2: replace without asking again
  uint8_t status;
};
struct DcgCommMethodEntry {
  int32_t available[DCG_COMM_ROOM];  // one per row of DcgCommMethodTable
  int32_t selected;                  // the row index of the chosen method
  uint8_t status;
};

struct DcgOptionsRecord {
  int32_t valid;        // 1 once the status pass has run
  char serverName[65];  // stanza name of the system options file; no status, no page
  DcgTextEntry<64> nodeName;
  DcgTextEntry<1280> books;
  DcgValueEntry guiTreeViewAfterBackup;
  DcgValueEntry tapePrompt;
  DcgNumberEntry txnByteLimit;  // kilobytes
  DcgTextEntry<1280> errorLogName;
  DcgRetentionEntry errorLogRetention;
  DcgValueEntry compression;
  DcgValueEntry compressAlways;
  DcgValueEntry memoryEfficientBackup;
  DcgNumberEntry changingRetries;
  DcgDirMcEntry dirMc;
  DcgReplaceEntry replace;
  DcgValueEntry schedModePrompted;  // 1 prompted, 0 polling
  DcgShortEntry querySchedPeriod;
  DcgTextEntry<64> tcpClientAddress;
  DcgNumberEntry tcpClientPort;
  DcgShortEntry retryPeriod;
  DcgShortEntry maxCmdRetries;
  DcgTextEntry<1280> postScheduleCmd;
  DcgTextEntry<1280> preScheduleCmd;
  DcgTextEntry<1280> schedLogName;
  DcgRetentionEntry schedLogRetention;
  DcgCommMethodEntry commMethod;
  DcgShortEntry commRestartDuration;  // minutes
  DcgShortEntry commRestartInterval;  // seconds
  DcgValueEntry largeCommBuffers;
  DcgTextEntry<63> namedPipeName;
  DcgNumberEntry shmPort;
  DcgTextEntry<31> shmQueueName;
  DcgNumberEntry tcpBuffSize;  // kilobytes
  DcgValueEntry tcpNoDelay;
  DcgNumberEntry tcpPort;
  DcgTextEntry<64> tcpServerAddress;
  DcgNumberEntry tcpWindowSize;   // kilobytes
  DcgNumberEntry cpicBufferSize;  // kilobytes
  DcgTextEntry<7> cpicModeName;
  DcgTextEntry<8> symbolicDestination;
  DcgTextEntry<64> tpName;
  DcgTextEntry<17> partnerLuName;
  DcgNumberEntry ipxBufferSize;  // kilobytes
  DcgTextEntry<20> ipxServerAddress;  // 20 hex digits: network and node
  DcgTextEntry<20> ipxSocket;         // 4 hex digits
  DcgNumberEntry netbiosBufferSize;   // kilobytes
  DcgTextEntry<16> netbiosName;
  DcgTextEntry<16> netbiosServerName;
  DcgNumberEntry netbiosTimeout;
  DcgNumberEntry lanAdapter;
  DcgValueEntry languageIndex;  // row of the language table; 0 American English
  DcgTextEntry<1024> languagePath;  // message repository; shown, never written
  DcgValueEntry dateFormat;    // 0 to 4
  DcgValueEntry timeFormat;    // 0 to 3
  DcgValueEntry numberFormat;  // 0 to 5
};

// One row per status byte, in record order; the row of id 0 ends the table.
struct DcgStatusRow {
  size_t statusPlace;  // offset of the status byte in DcgOptionsRecord
  uint16_t id;         // option id
};
extern const DcgStatusRow DcgOptionsStatusTable[];

struct DcgCommMethodRow {
  int32_t index;
  uint32_t envMask;
  char keyword[85];
  int32_t method;  // communication-method code of COMMMETHOD
  const char *displayName;
};
extern const DcgCommMethodRow DcgCommMethodTable[];
extern const int DcgCommMethodRows;

// The status byte of the table row's option.
uint8_t *dcgStatusByte(DcgOptionsRecord *rec, const DcgStatusRow &row);

// A new zero-filled record from the tracked allocator; the caller frees it
// with dcgFreeRecord. NULL when memory is short.
DcgOptionsRecord *dcgNewRecord();
void dcgFreeRecord(DcgOptionsRecord *rec);

// Fills rec from the option values: zeroes it, converts every entry and
// stores the limits. envFlags decides which communication methods are
// available. Status bytes stay 0 and valid stays 0 (dcgMarkStatus sets them).
void dcgRecordFromValues(const OptionValues *values, uint32_t envFlags, DcgOptionsRecord *rec);

// The status pass: every status byte gets its source in editorObj, then the
// file bit for the mode (0: client file only; 1: client and system file), and
// loses both bits when the option does not exist in editorObj's environment
// or liveObj (may be NULL) reports it forced by the server. Sets valid.
void dcgMarkStatus(DcgOptionsRecord *rec, optionObject *editorObj, optionObject *liveObj, int mode);

// Clears bits from every status byte of the record.
void dcgClearStatusBits(DcgOptionsRecord *rec, uint8_t bits);

// One option line to place in an options file.
struct DcgOptionLine {
  uint16_t id;                      // the option the line sets
  std::string text;                 // keyword, one blank, value
  std::vector<uint16_t> committed;  // options whose values the line completes
};

// The lines that make the files say what edited says, given that they say
// what loaded says, in the writer's order. Keywords come from lookup.
std::vector<DcgOptionLine> dcgChangedLines(const DcgOptionsRecord &edited,
                                           const DcgOptionsRecord &loaded, OptLookup *lookup);

// Copies the values of option id (all its entries) from edited into loaded,
// once its line is on disk.
void dcgCommitOption(DcgOptionsRecord &loaded, const DcgOptionsRecord &edited, uint16_t id);

// The row of the language table whose code is given; 0 when none matches.
int dcgLanguageIndex(const char *code);
