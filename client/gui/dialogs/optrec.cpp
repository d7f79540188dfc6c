// The options record: conversions between option values and record entries,
// the status table and the status pass, and the writer's compare of an edited
// record with the loaded one. The limits stored here are the ones the
// preferences pages check; the option parser checks the written lines again.
#include "optrec.h"

#include "optshtab.h"
#include "plattext.h"
#include "veqopqry.h"
#include "vdmem.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

// Option values flow through a flat record here in three steps. dcgRecordFromValues zeroes and
// fills the record, so dcgMarkStatus has to run after it or its status bytes are lost.
// dcgChangedLines then compares the edited record with the loaded one through a LineBuilder, and
// dcgCommitOption brings the loaded copy up to date one option at a time, so an uncommitted
// difference shows up again in the next compare. The status pass and the commit reach entries by
// byte offset, and offsetof is only dependable on a standard-layout record, hence this assertion.
static_assert(std::is_standard_layout_v<DcgOptionsRecord>);

namespace {

// The option ids of the record, by the option name table.
constexpr uint16_t kNodeName = 276;
constexpr uint16_t kBooks = 133;
constexpr uint16_t kGuiTreeViewAfterBackup = 213;
constexpr uint16_t kTapePrompt = 361;
constexpr uint16_t kTxnByteLimit = 377;
constexpr uint16_t kErrorLogName = 183;
constexpr uint16_t kErrorLogRetention = 184;
constexpr uint16_t kCompression = 149;
constexpr uint16_t kCompressAlways = 148;
constexpr uint16_t kMemoryEfficientBackup = 264;
constexpr uint16_t kChangingRetries = 141;
constexpr uint16_t kDirMc = 166;
constexpr uint16_t kReplace = 334;
constexpr uint16_t kSchedMode = 344;
constexpr uint16_t kQuerySchedPeriod = 321;
constexpr uint16_t kTcpClientAddress = 363;
constexpr uint16_t kTcpClientPort = 364;
constexpr uint16_t kRetryPeriod = 336;
constexpr uint16_t kMaxCmdRetries = 256;
constexpr uint16_t kPostScheduleCmd = 307;
constexpr uint16_t kPreScheduleCmd = 309;
constexpr uint16_t kSchedLogName = 342;
constexpr uint16_t kSchedLogRetention = 343;
constexpr uint16_t kCommMethod = 144;
constexpr uint16_t kCommRestartDuration = 145;
constexpr uint16_t kCommRestartInterval = 146;
constexpr uint16_t kLargeCommBuffers = 244;
constexpr uint16_t kNamedPipeName = 271;
constexpr uint16_t kShmPort = 349;
constexpr uint16_t kShmQueueName = 350;
constexpr uint16_t kTcpBuffSize = 362;
constexpr uint16_t kTcpNoDelay = 366;
constexpr uint16_t kTcpPort = 367;
constexpr uint16_t kTcpServerAddress = 368;
constexpr uint16_t kTcpWindowSize = 369;
constexpr uint16_t kCpicBufferSize = 152;
constexpr uint16_t kCpicModeName = 153;
constexpr uint16_t kSymbolicDestination = 357;
constexpr uint16_t kTpName = 373;
constexpr uint16_t kPartnerLuName = 301;
constexpr uint16_t kIpxBufferSize = 225;
constexpr uint16_t kIpxServerAddress = 226;
constexpr uint16_t kIpxSocket = 227;
constexpr uint16_t kNetbiosBufferSize = 272;
constexpr uint16_t kNetbiosName = 273;
constexpr uint16_t kNetbiosServerName = 274;
constexpr uint16_t kNetbiosTimeout = 275;
constexpr uint16_t kLanAdapter = 241;
// Two record entries, languageIndex and languagePath, share this id, so code that searches by id
// meets both; dcgCommitOption has to tell them apart.
constexpr uint16_t kLanguage = 242;
constexpr uint16_t kDateFormat = 161;
constexpr uint16_t kTimeFormat = 372;
constexpr uint16_t kNumberFormat = 277;

// One above the 9999 days that setRetention stores as the page limit, so a day count within the
// limit cannot be mistaken for it.
constexpr uint16_t kNoPruning = 10000;  // retention day count meaning "never prune"

// One entry of the record: where it starts and where its status byte is.
struct EntryPlace {
  // The value fields start here. The bytes from begin up to statusPlace are what dcgCommitOption
  // copies, so status has to stay the last member of an entry struct.
  size_t begin;
  size_t statusPlace;
  uint16_t id;
};

// Takes both offsets from the same field name, so a row cannot pair one entry's start with another
// entry's status byte.
#define DCG_ENTRY(field, id) \
  {offsetof(DcgOptionsRecord, field), offsetof(DcgOptionsRecord, field.status), id}

// The commit's view of the record. An entry left out here would never be copied into the loaded
// record, so its line would be produced again by each later compare. A new option needs a row
// here, one in DcgOptionsStatusTable and a compare in dcgChangedLines.
constexpr EntryPlace kEntries[] = {
    DCG_ENTRY(nodeName, kNodeName),
    DCG_ENTRY(books, kBooks),
    DCG_ENTRY(guiTreeViewAfterBackup, kGuiTreeViewAfterBackup),
    DCG_ENTRY(tapePrompt, kTapePrompt),
    DCG_ENTRY(txnByteLimit, kTxnByteLimit),
    DCG_ENTRY(errorLogName, kErrorLogName),
    DCG_ENTRY(errorLogRetention, kErrorLogRetention),
    DCG_ENTRY(compression, kCompression),
    DCG_ENTRY(compressAlways, kCompressAlways),
    DCG_ENTRY(memoryEfficientBackup, kMemoryEfficientBackup),
    DCG_ENTRY(changingRetries, kChangingRetries),
    DCG_ENTRY(dirMc, kDirMc),
    DCG_ENTRY(replace, kReplace),
    DCG_ENTRY(schedModePrompted, kSchedMode),
    DCG_ENTRY(querySchedPeriod, kQuerySchedPeriod),
    DCG_ENTRY(tcpClientAddress, kTcpClientAddress),
    DCG_ENTRY(tcpClientPort, kTcpClientPort),
    DCG_ENTRY(retryPeriod, kRetryPeriod),
    DCG_ENTRY(maxCmdRetries, kMaxCmdRetries),
    DCG_ENTRY(postScheduleCmd, kPostScheduleCmd),
    DCG_ENTRY(preScheduleCmd, kPreScheduleCmd),
    DCG_ENTRY(schedLogName, kSchedLogName),
    DCG_ENTRY(schedLogRetention, kSchedLogRetention),
    DCG_ENTRY(commMethod, kCommMethod),
    DCG_ENTRY(commRestartDuration, kCommRestartDuration),
    DCG_ENTRY(commRestartInterval, kCommRestartInterval),
    DCG_ENTRY(largeCommBuffers, kLargeCommBuffers),
    DCG_ENTRY(namedPipeName, kNamedPipeName),
    DCG_ENTRY(shmPort, kShmPort),
    DCG_ENTRY(shmQueueName, kShmQueueName),
    DCG_ENTRY(tcpBuffSize, kTcpBuffSize),
    DCG_ENTRY(tcpNoDelay, kTcpNoDelay),
    DCG_ENTRY(tcpPort, kTcpPort),
    DCG_ENTRY(tcpServerAddress, kTcpServerAddress),
    DCG_ENTRY(tcpWindowSize, kTcpWindowSize),
    DCG_ENTRY(cpicBufferSize, kCpicBufferSize),
    DCG_ENTRY(cpicModeName, kCpicModeName),
    DCG_ENTRY(symbolicDestination, kSymbolicDestination),
    DCG_ENTRY(tpName, kTpName),
    DCG_ENTRY(partnerLuName, kPartnerLuName),
    DCG_ENTRY(ipxBufferSize, kIpxBufferSize),
    DCG_ENTRY(ipxServerAddress, kIpxServerAddress),
    DCG_ENTRY(ipxSocket, kIpxSocket),
    DCG_ENTRY(netbiosBufferSize, kNetbiosBufferSize),
    DCG_ENTRY(netbiosName, kNetbiosName),
    DCG_ENTRY(netbiosServerName, kNetbiosServerName),
    DCG_ENTRY(netbiosTimeout, kNetbiosTimeout),
    DCG_ENTRY(lanAdapter, kLanAdapter),
    DCG_ENTRY(languageIndex, kLanguage),
    DCG_ENTRY(languagePath, kLanguage),
    DCG_ENTRY(dateFormat, kDateFormat),
    DCG_ENTRY(timeFormat, kTimeFormat),
    DCG_ENTRY(numberFormat, kNumberFormat),
};
#undef DCG_ENTRY
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];
// Stops the build when a row is added or dropped without this count being revisited, a reminder
// that the status table has to change too.
static_assert(kEntryCount == 53);

// N is deduced from the entry, so the size handed to copyText is the whole array, N + 1 bytes with
// the terminator. maxLength is a separate figure for the pages and does not bound the copy.
template <size_t N>
void setText(DcgTextEntry<N> &e, const char *text, int32_t maxLength) {
  copyText(e.text, sizeof e.text, text);
  e.maxLength = maxLength;
}

// The value is stored as it comes, not clamped: a loaded number outside the limits stays visible,
// and causes no line until the user changes it.
void setNumber(DcgNumberEntry &e, int32_t value, int32_t minimum, int32_t maximum) {
  e.value = value;
  e.minimum = minimum;
  e.maximum = maximum;
}

void setShort(DcgShortEntry &e, uint16_t value, uint16_t minimum, uint16_t maximum) {
  e.value = value;
  e.minimum = minimum;
  e.maximum = maximum;
}

// Splits the single day count of the option into a switch and a number. 10000 becomes pruning 0
// with days 0; 30 with disposition 'S' becomes pruning 1, days 30, save 1, which
// LineBuilder::retention later writes as "30 S".
void setRetention(DcgRetentionEntry &e, uint16_t days, int32_t disposition) {
  e.pruning = days == kNoPruning ? 0 : 1;
  e.days = days == kNoPruning ? 0 : days;
  e.minimumDays = 0;
  e.maximumDays = 9999;
  e.save = disposition == 'S' ? 1 : 0;
}

// REPLACE's option value as (choice, all).
void setReplace(DcgReplaceEntry &e, int32_t value) {
  // Choice 0 with all 0 is the prompt case, and it also takes in any option value other than 2, 3
  // and 4.
  e.choice = 0;
  e.all = 0;
  // The numbering is not in step with the option's: 2 gives choice 2 (written as YES), 3 gives
  // choice 1 (NO), and 4 gives choice 2 with all set (ALL). replaceLine has to mirror this
  // mapping.
  if (value == 2) e.choice = 2;
  if (value == 3) e.choice = 1;
  if (value == 4) {
    e.choice = 2;
    e.all = 1;
  }
}

// A format option value counting from 2 as an index counting from 1; 0 when
// out of range.
int32_t formatIndex(int32_t value, int32_t last) { return value >= 2 && value <= last ? value - 1 : 0; }

// Writes two uppercase digits per byte, high half first, so 0x4F becomes "4F". out needs room for
// 2 * count + 1 characters; the ten address bytes exactly fill the 21 of ipxServerAddress.
void hexText(char *out, const uint8_t *bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  out[2 * count] = 0;
}

// Finds the row of the configured method and flags the rows that envFlags permits. The loop writes
// available[i] for each table row, so the table must not grow beyond DCG_COMM_ROOM rows.
void setCommMethods(DcgCommMethodEntry &e, int32_t method, uint32_t envFlags) {
  // A method code that matches no row leaves row 0, TCPIP, selected.
  e.selected = 0;
  for (int i = 0; i < DcgCommMethodRows; ++i) {
    const DcgCommMethodRow &row = DcgCommMethodTable[i];
    if (row.method == method) e.selected = row.index;
    // One shared bit is enough. With envFlags 0x80 alone, rows 0 and 1 are available, since
    // 0x08000ADC and 0x080000CC contain that bit and the other four masks do not. With envFlags 0
    // no row is available.
    e.available[i] = (row.envMask & envFlags) != 0 ? 1 : 0;
  }
}

// ---- the writer ----

class LineBuilder {
 public:
  // Keeps a reference to the caller's vector, so that vector has to outlive the builder. Lines are
  // appended in call order, which makes the order of calls in dcgChangedLines the order of the
  // lines.
  LineBuilder(OptLookup *lookup, std::vector<DcgOptionLine> &out) : lookup_(lookup), out_(out) {}

  // Adds "<keyword> <value>" for the option; committed names the options
  // whose values the line completes (the option itself when NULL).
  void add(uint16_t id, const std::string &value, const std::vector<uint16_t> *committed = nullptr) {
    const char *name = lookup_ ? optLookupName(lookup_, id) : nullptr;
    DcgOptionLine line;
    line.id = id;
    // The blank is added even when value is empty. An emptied node name thus becomes "NODENAME ",
    // the form that DcgOptionFile::SetLine takes as a request to remove the line.
    line.text = std::string(name ? name : "") + " " + value;
    // A null pointer and an empty list differ: null means the line completes its own option, an
    // empty list means it completes nothing yet. scheduleGroup depends on the second form.
    line.committed = committed ? *committed : std::vector<uint16_t>{id};
    out_.push_back(std::move(line));
  }
  // Only 1 is written as YES; any other changed value becomes NO.
  void flag(uint16_t id, const DcgValueEntry &now, const DcgValueEntry &was) {
    if (now.value != was.value) add(id, now.value == 1 ? "YES" : "NO");
  }
  // A template so that it serves both the 32-bit and the 16-bit number entries. The limits in the
  // entry are not checked here.
  template <typename Entry>
  void number(uint16_t id, const Entry &now, const Entry &was) {
    if (now.value != was.value) add(id, std::to_string(now.value));
  }
  // quoted: the value goes in double quotes; nonEmpty: an emptied text
  // writes nothing.
  template <size_t N>
  void text(uint16_t id, const DcgTextEntry<N> &now, const DcgTextEntry<N> &was, bool quoted,
            bool nonEmpty) {
    // The bound is the full array, so the compare stops at the terminator or at the end of the
    // array, and leftovers behind a terminator do not count as a change.
    if (std::strncmp(now.text, was.text, N + 1) == 0) return;
    // The file then keeps its old value, and since no line is produced the difference remains in
    // the record.
    if (nonEmpty && now.text[0] == 0) return;
    // strnlen keeps the read inside the array even when an edited text fills it without a
    // terminator.
    const std::string value(now.text, strnlen(now.text, N + 1));
    add(id, quoted ? "\"" + value + "\"" : value);
  }
  void retention(uint16_t id, const DcgRetentionEntry &now, const DcgRetentionEntry &was) {
    // The limits are left out of the compare because they are not option values.
    if (now.pruning == was.pruning && now.days == was.days && now.save == was.save) return;
    // Without pruning the day count and the save choice have no place in the line, so a change of
    // either still gives just "N".
    if (now.pruning == 0)
      add(id, "N");
    else
      add(id, std::to_string(now.days) + (now.save == 1 ? " S" : ""));
  }
  // A text compared over its whole field, also past its terminator.
  template <size_t N>
  void field(uint16_t id, const DcgTextEntry<N> &now, const DcgTextEntry<N> &was) {
    // The length is cut at the terminator for the line itself, although the compare looks at all N
    // bytes: a difference behind the terminator alone yields a line with the same visible text.
    if (std::memcmp(now.text, was.text, N) != 0) add(id, std::string(now.text, strnlen(now.text, N)));
  }
  // Reverses the load conversion, where option value 1 became index 0. Here last is the highest
  // index, one less than the highest option value: date format option 5 loads as index 4, and
  // index 4 is written as 5.
  void formatIndex(uint16_t id, const DcgValueEntry &now, const DcgValueEntry &was, int32_t last) {
    if (now.value == was.value) return;
    // An index outside 0 to last falls back to option value 1.
    add(id, std::to_string(now.value >= 0 && now.value <= last ? now.value + 1 : 1));
  }

 private:
  OptLookup *lookup_;
  std::vector<DcgOptionLine> &out_;
};

// The inverse of setReplace. Only choice 2 looks at all, so choice 1 gives NO whatever all holds,
// and an unknown choice gives PROMPT.
void replaceLine(LineBuilder &b, const DcgReplaceEntry &now, const DcgReplaceEntry &was) {
  if (now.choice == was.choice && now.all == was.all) return;
  const char *value = "PROMPT";
  if (now.choice == 1) value = "NO";
  if (now.choice == 2) value = now.all ? "ALL" : "YES";
  b.add(kReplace, value);
}

// TCPCLIENTADDRESS, TCPCLIENTPORT, QUERYSCHEDPERIOD and SCHEDMODE go
// together; the SCHEDMODE line completes all four.
void scheduleGroup(LineBuilder &b, const DcgOptionsRecord &now, const DcgOptionsRecord &was) {
  const bool address = now.tcpClientAddress.text[0] != 0;
  const bool portChanged = now.tcpClientPort.value != was.tcpClientPort.value;
  if (now.schedModePrompted.value == was.schedModePrompted.value &&
      now.querySchedPeriod.value == was.querySchedPeriod.value && !address && !portChanged)
    return;
  // Lines built with this empty list commit nothing by themselves. If one reaches the file but the
  // closing SCHEDMODE line does not, the group still counts as changed and is built again.
  static const std::vector<uint16_t> none;
  // Carried by the SCHEDMODE line, which is therefore added last in both branches.
  static const std::vector<uint16_t> group = {kTcpClientAddress, kTcpClientPort, kQuerySchedPeriod,
                                              kSchedMode};
  if (now.schedModePrompted.value) {
    if (address)
      b.add(kTcpClientAddress, std::string(now.tcpClientAddress.text, strnlen(now.tcpClientAddress.text, 65)),
            &none);
    if (portChanged) b.add(kTcpClientPort, std::to_string(now.tcpClientPort.value), &none);
    b.add(kSchedMode, "PROMPTED", &group);
  } else {
    // For example, polling with the period changed from 12 to 24 gives the QUERYSCHEDPERIOD line
    // with 24, followed by SCHEDMODE POLLING, which is written even though the mode itself did not
    // change.
    if (now.querySchedPeriod.value != was.querySchedPeriod.value)
      b.add(kQuerySchedPeriod, std::to_string(now.querySchedPeriod.value), &none);
    b.add(kSchedMode, "POLLING", &group);
  }
}

// selected is used directly as a subscript, while setCommMethods stores row.index in it, so the
// index of a table row must equal its position. A selection outside the table is written as TCPIP.
void commMethodLine(LineBuilder &b, const DcgCommMethodEntry &now, const DcgCommMethodEntry &was) {
  if (now.selected == was.selected) return;
  const bool known = now.selected >= 0 && now.selected < DcgCommMethodRows;
  b.add(kCommMethod, known ? DcgCommMethodTable[now.selected].keyword : "TCPIP");
}

// Turns the stored index back into the word for the option line by searching the language table.
// Index 0 and an index that is not in the table both give "ameng".
void languageLine(LineBuilder &b, const DcgValueEntry &now, const DcgValueEntry &was) {
  if (now.value == was.value) return;
  const char *word = "ameng";
  for (size_t i = 0; optLanguageTable[i].index != LANG_FINAL_INDEX; ++i)
    if (now.value != 0 && static_cast<int32_t>(optLanguageTable[i].index) == now.value)
      word = optLanguageTable[i].word;
  b.add(kLanguage, word);
}

}  // namespace

#define DCG_STATUS(field, id) {offsetof(DcgOptionsRecord, field.status), id}
// Drives the passes over the status bytes. Those loops stop at id 0, so the closing row has to
// stay last and no option may use that id. Both language entries have a row, so they receive the
// same status.
const DcgStatusRow DcgOptionsStatusTable[] = {
    DCG_STATUS(nodeName, kNodeName),
    DCG_STATUS(books, kBooks),
    DCG_STATUS(guiTreeViewAfterBackup, kGuiTreeViewAfterBackup),
    DCG_STATUS(tapePrompt, kTapePrompt),
    DCG_STATUS(txnByteLimit, kTxnByteLimit),
    DCG_STATUS(errorLogName, kErrorLogName),
    DCG_STATUS(errorLogRetention, kErrorLogRetention),
    DCG_STATUS(compression, kCompression),
    DCG_STATUS(compressAlways, kCompressAlways),
    DCG_STATUS(memoryEfficientBackup, kMemoryEfficientBackup),
    DCG_STATUS(changingRetries, kChangingRetries),
    DCG_STATUS(dirMc, kDirMc),
    DCG_STATUS(replace, kReplace),
    DCG_STATUS(schedModePrompted, kSchedMode),
    DCG_STATUS(querySchedPeriod, kQuerySchedPeriod),
    DCG_STATUS(tcpClientAddress, kTcpClientAddress),
    DCG_STATUS(tcpClientPort, kTcpClientPort),
    DCG_STATUS(retryPeriod, kRetryPeriod),
    DCG_STATUS(maxCmdRetries, kMaxCmdRetries),
    DCG_STATUS(postScheduleCmd, kPostScheduleCmd),
    DCG_STATUS(preScheduleCmd, kPreScheduleCmd),
    DCG_STATUS(schedLogName, kSchedLogName),
    DCG_STATUS(schedLogRetention, kSchedLogRetention),
    DCG_STATUS(commMethod, kCommMethod),
    DCG_STATUS(commRestartDuration, kCommRestartDuration),
    DCG_STATUS(commRestartInterval, kCommRestartInterval),
    DCG_STATUS(largeCommBuffers, kLargeCommBuffers),
    DCG_STATUS(namedPipeName, kNamedPipeName),
    DCG_STATUS(shmPort, kShmPort),
    DCG_STATUS(shmQueueName, kShmQueueName),
    DCG_STATUS(tcpBuffSize, kTcpBuffSize),
    DCG_STATUS(tcpNoDelay, kTcpNoDelay),
    DCG_STATUS(tcpPort, kTcpPort),
    DCG_STATUS(tcpServerAddress, kTcpServerAddress),
    DCG_STATUS(tcpWindowSize, kTcpWindowSize),
    DCG_STATUS(cpicBufferSize, kCpicBufferSize),
    DCG_STATUS(cpicModeName, kCpicModeName),
    DCG_STATUS(symbolicDestination, kSymbolicDestination),
    DCG_STATUS(tpName, kTpName),
    DCG_STATUS(partnerLuName, kPartnerLuName),
    DCG_STATUS(ipxBufferSize, kIpxBufferSize),
    DCG_STATUS(ipxServerAddress, kIpxServerAddress),
    DCG_STATUS(ipxSocket, kIpxSocket),
    DCG_STATUS(netbiosBufferSize, kNetbiosBufferSize),
    DCG_STATUS(netbiosName, kNetbiosName),
    DCG_STATUS(netbiosServerName, kNetbiosServerName),
    DCG_STATUS(netbiosTimeout, kNetbiosTimeout),
    DCG_STATUS(lanAdapter, kLanAdapter),
    DCG_STATUS(languageIndex, kLanguage),
    DCG_STATUS(languagePath, kLanguage),
    DCG_STATUS(dateFormat, kDateFormat),
    DCG_STATUS(timeFormat, kTimeFormat),
    DCG_STATUS(numberFormat, kNumberFormat),
    {0, 0},
};
#undef DCG_STATUS

// Masks: 0x08 DOS-family, 0x40 Windows NT, 0x80 Windows 95, 0x200..0x1000 and
// 0x08000000 other platforms; shared memory is never offered on Windows NT.
const DcgCommMethodRow DcgCommMethodTable[] = {
    {0, 0x08000ADC, "TCPIP", 1, "TCP/IP"},
    {1, 0x080000CC, "SNALU6.2", 6, "SNA LU6.2"},
    {2, 0x0800004C, "IPXSPX", 7, "IPX/SPX"},
    {3, 0x00000048, "NETBIOS", 8, "NETBIOS"},
    {4, 0x00000048, "NAMEDPIPES", 9, "Named Pipe"},
    {5, 0x08001808, "SHAREDMEM", 11, "Shared Memory"},
};
// The header declares the table without a size, so other modules need this count to walk it.
const int DcgCommMethodRows = sizeof DcgCommMethodTable / sizeof DcgCommMethodTable[0];

// statusPlace is a byte offset, so the record is addressed as bytes before the offset is added.
uint8_t *dcgStatusByte(DcgOptionsRecord *rec, const DcgStatusRow &row) {
  return reinterpret_cast<uint8_t *>(rec) + row.statusPlace;
}

// The zero fill gives null DIRMC pointers, empty texts and valid 0, so a new record can be read
// before it is filled. Memory comes from vdmemAlloc and has to go back through dcgFreeRecord, not
// delete or free.
DcgOptionsRecord *dcgNewRecord() {
  void *p = vdmemAlloc(static_cast<long>(sizeof(DcgOptionsRecord)), __FILE__, __LINE__);
  if (p) std::memset(p, 0, sizeof(DcgOptionsRecord));
  return static_cast<DcgOptionsRecord *>(p);
}

// Accepts NULL, so a caller can pass on the result of a failed load. The strings that dirMc points
// to are not released here.
void dcgFreeRecord(DcgOptionsRecord *rec) {
  if (rec) vdmemFree(rec, __FILE__, __LINE__);
}

// Matches the code exactly, including case, up to the end marker LANG_FINAL_INDEX. A null or
// unknown code returns 0, which a caller cannot tell apart from the row whose index is 0.
int dcgLanguageIndex(const char *code) {
  if (code == nullptr) return 0;
  for (size_t i = 0; optLanguageTable[i].index != LANG_FINAL_INDEX; ++i)
    if (std::strcmp(code, optLanguageTable[i].code) == 0) return static_cast<int>(optLanguageTable[i].index);
  return 0;
}

// Converts from the option set's units to those of the pages. A loaded record and its edited copy
// come from the same conversion, so rounding done here does not by itself look like a change to
// dcgChangedLines.
void dcgRecordFromValues(const OptionValues *v, uint32_t envFlags, DcgOptionsRecord *rec) {
  // Also clears status bytes, valid and the bytes behind the text terminators. LineBuilder::field
  // compares such trailing bytes, so they need a defined starting value.
  std::memset(rec, 0, sizeof *rec);
  // Without values the record stays all zero, limits included.
  if (v == nullptr) return;
  copyText(rec->serverName, sizeof rec->serverName, v->serverName);
  setText(rec->nodeName, v->machineName, 65);
  setText(rec->books, v->booksCmd, 1281);
  rec->guiTreeViewAfterBackup.value = v->guiTreeViewAfterBackup;
  rec->tapePrompt.value = v->tapePrompt == 1 ? 1 : 0;
  // Bytes to whole kilobytes with the remainder dropped: 2097152 becomes 2048, and 2097663 does as
  // well. The limits are in kilobytes too.
  setNumber(rec->txnByteLimit, v->maxTxnByteLimit / 1024, 300, 25600);
  setText(rec->errorLogName, v->error_log, 1281);
  setRetention(rec->errorLogRetention, v->errorLogRetDays, v->errorLogDisposition);
  rec->compression.value = v->compression;
  rec->compressAlways.value = v->compressal;
  rec->memoryEfficientBackup.value = v->slowIncr;
  setNumber(rec->changingRetries, v->maxRetries, 0, 4);
  rec->dirMc.selected = nullptr;  // no list of management classes is offered
  rec->dirMc.list = nullptr;
  setReplace(rec->replace, v->replace);
  // Option value 2 is prompted; any other value is shown as polling.
  rec->schedModePrompted.value = v->schedMode == 2 ? 1 : 0;
  setShort(rec->querySchedPeriod, static_cast<uint16_t>(v->querySchedPeriod), 1, 9999);
  setText(rec->tcpClientAddress, v->tcpClientAddr, 65);
  setNumber(rec->tcpClientPort, v->tcpClientPortNum, 1000, 32767);
  setShort(rec->retryPeriod, static_cast<uint16_t>(v->retryPeriod), 1, 9999);
  setShort(rec->maxCmdRetries, static_cast<uint16_t>(v->maxCmdRetries), 0, 9999);
  setText(rec->postScheduleCmd, v->postScheduleCmd, 1281);
  setText(rec->preScheduleCmd, v->preScheduleCmd, 1281);
  setText(rec->schedLogName, v->schedLogName, 1281);
  setRetention(rec->schedLogRetention, v->schedLogRetDays, v->schedLogDisposition);
  setCommMethods(rec->commMethod, v->commMethod, envFlags);
  setShort(rec->commRestartDuration, v->commRestartDuration, 0, 9999);
  setShort(rec->commRestartInterval, v->commRestartInterval, 0, 65535);
  rec->largeCommBuffers.value = v->useExtendedDataVerb;
  setText(rec->namedPipeName, v->pipeName, 63);
  setNumber(rec->shmPort, v->shmPortNum, 1000, 32767);
  setText(rec->shmQueueName, v->servqueueName, 31);
  // Shifting right by 10 divides by 1024, so this is the same bytes-to-kilobytes step as for the
  // other buffer sizes: 32768 becomes 32.
  setNumber(rec->tcpBuffSize, static_cast<int32_t>(v->tcpBuffSize >> 10), 1, 512);
  rec->tcpNoDelay.value = v->tcpDelay;
  setNumber(rec->tcpPort, v->tcpPortNum, 1000, 32767);
  setText(rec->tcpServerAddress, v->tcpServerAddr, 64);
  setNumber(rec->tcpWindowSize, v->tcpWindowSize / 1024, 1, 2048);
  setNumber(rec->cpicBufferSize, v->dCPICBufSize / 1024, 1, 31);
  setText(rec->cpicModeName, v->modeName, 7);
  setText(rec->symbolicDestination, v->sym_dest_name, 8);
  setText(rec->tpName, v->TP_name, 64);
  setText(rec->partnerLuName, v->partner_LU_name, 17);
  setNumber(rec->ipxBufferSize, static_cast<int32_t>(v->ipxBuffSize >> 10), 1, 16);
  // Joins the 4 network bytes and the 6 node bytes, in that order, so that one call yields the 20
  // digits shown as a single address.
  uint8_t address[10];
  std::memcpy(address, v->ipxServerNet, 4);
  std::memcpy(address + 4, v->ipxServerNode, 6);
  hexText(rec->ipxServerAddress.text, address, 10);
  rec->ipxServerAddress.maxLength = 20;
  const uint8_t socket[2] = {v->ipxServerSock0, v->ipxServerSock1};
  hexText(rec->ipxSocket.text, socket, 2);
  rec->ipxSocket.maxLength = 20;
  setNumber(rec->netbiosBufferSize, v->netbiosBufSize / 1024, 1, 31);
  setText(rec->netbiosName, v->netbiosName, 16);
  setText(rec->netbiosServerName, v->serverbiosName, 16);
  setNumber(rec->netbiosTimeout, v->netbiosTimeout, 0, 120);
  setNumber(rec->lanAdapter, v->lanAdapter, 0, 1);
  rec->languageIndex.value = dcgLanguageIndex(v->languageCode);
  setText(rec->languagePath, v->language, 1024);
  // The bound is the highest option value, so 2 to 5 become 1 to 4. Option value 1 and anything
  // out of range become 0, the first format.
  rec->dateFormat.value = formatIndex(v->date_format, 5);
  rec->timeFormat.value = formatIndex(v->time_format, 4);
  rec->numberFormat.value = formatIndex(v->number_format, 6);
}

// Builds each status byte from scratch, so it may be run again on the same record. A null
// editorObj leaves all sources 0 and skips the platform test; a null liveObj skips the test for
// options forced by the server.
void dcgMarkStatus(DcgOptionsRecord *rec, optionObject *editorObj, optionObject *liveObj, int mode) {
  uint32_t env = 0;
  if (editorObj) (void)optGetEnvFlags(editorObj, &env);  // a failure leaves 0: no platform's rows
  for (const DcgStatusRow *row = DcgOptionsStatusTable; row->id != 0; ++row) {
    uint8_t source = 0;
    if (editorObj) (void)optGetSource(editorObj, row->id, &source);  // an unknown id leaves 0: no source
    // Keeps the low five bits, so a source value cannot spill into the two file bits that decide
    // whether a control is enabled.
    uint8_t status = source & DCG_SOURCE_MASK;
    // The option id is itself the subscript of defIndex. A null definition is accepted: the option
    // then counts as neither system-only nor tied to a platform.
    const OptDefEntry *def = editorObj ? editorObj->priv->defIndex[row->id] : nullptr;
    const bool systemOnly = def != nullptr && (def->fileMask & 0x4) == 0;
    // The conditional is evaluated before the |=, so exactly one file bit is set. A definition
    // without bit 0x4 goes to the system file, but in mode 0 it still gets the client bit.
    status |= mode == 1 && systemOnly ? DCG_SYSTEM_FILE : DCG_CLIENT_FILE;
    // A mask of all ones means every platform and is tested first, so such options stay editable
    // even when env is 0. Options with a narrower mask lose their file bits in that case.
    const bool otherPlatform = def != nullptr && def->envMask != 0xFFFFFFFFu && (def->envMask & env) == 0;
    int forced = 0;
    if (liveObj) (void)optIsServerForced(liveObj, row->id, &forced);  // a failure leaves 0: not forced
    // Both file bits go while the source bits remain, so the page can still show where the value
    // came from: 0x22 becomes 0x02.
    if (otherPlatform || forced) status &= static_cast<uint8_t>(~DCG_EDITABLE);
    *dcgStatusByte(rec, *row) = status;
  }
  rec->valid = 1;
}

// Source and file bits that are not in bits keep their value, and valid is not touched.
void dcgClearStatusBits(DcgOptionsRecord *rec, uint8_t bits) {
  for (const DcgStatusRow *row = DcgOptionsStatusTable; row->id != 0; ++row)
    *dcgStatusByte(rec, *row) &= static_cast<uint8_t>(~bits);
}

// Compares option by option and changes neither record, so calling it again without a commit gives
// the same lines. Errors are not reported here; placing and checking the lines is left to the
// caller.
std::vector<DcgOptionLine> dcgChangedLines(const DcgOptionsRecord &now, const DcgOptionsRecord &was,
                                           OptLookup *lookup) {
  std::vector<DcgOptionLine> lines;
  LineBuilder b(lookup, lines);
  b.text(kNodeName, now.nodeName, was.nodeName, false, false);
  b.flag(kTapePrompt, now.tapePrompt, was.tapePrompt);
  b.text(kBooks, now.books, was.books, true, false);
  b.flag(kGuiTreeViewAfterBackup, now.guiTreeViewAfterBackup, was.guiTreeViewAfterBackup);
  b.number(kTxnByteLimit, now.txnByteLimit, was.txnByteLimit);
  b.text(kErrorLogName, now.errorLogName, was.errorLogName, true, true);
  b.retention(kErrorLogRetention, now.errorLogRetention, was.errorLogRetention);
  b.flag(kCompression, now.compression, was.compression);
  // While compression is off a changed COMPRESSALWAYS is held back. The difference stays in the
  // record and gives a line in a later compare, once compression is on.
  if (now.compression.value == 1) b.flag(kCompressAlways, now.compressAlways, was.compressAlways);
  b.flag(kMemoryEfficientBackup, now.memoryEfficientBackup, was.memoryEfficientBackup);
  b.number(kChangingRetries, now.changingRetries, was.changingRetries);
  // Compares pointers, not characters: an equal class name stored at another address counts as a
  // change. A cleared selection writes nothing.
  if (now.dirMc.selected != was.dirMc.selected && now.dirMc.selected != nullptr)
    b.add(kDirMc, now.dirMc.selected);
  replaceLine(b, now.replace, was.replace);
  scheduleGroup(b, now, was);
  b.number(kRetryPeriod, now.retryPeriod, was.retryPeriod);
  b.number(kMaxCmdRetries, now.maxCmdRetries, was.maxCmdRetries);
  b.text(kPostScheduleCmd, now.postScheduleCmd, was.postScheduleCmd, true, false);
  b.text(kPreScheduleCmd, now.preScheduleCmd, was.preScheduleCmd, true, false);
  b.text(kSchedLogName, now.schedLogName, was.schedLogName, true, true);
  b.retention(kSchedLogRetention, now.schedLogRetention, was.schedLogRetention);
  commMethodLine(b, now.commMethod, was.commMethod);
  b.number(kCommRestartDuration, now.commRestartDuration, was.commRestartDuration);
  b.number(kCommRestartInterval, now.commRestartInterval, was.commRestartInterval);
  b.flag(kLargeCommBuffers, now.largeCommBuffers, was.largeCommBuffers);
  b.text(kNamedPipeName, now.namedPipeName, was.namedPipeName, false, true);
  b.number(kShmPort, now.shmPort, was.shmPort);
  b.text(kShmQueueName, now.shmQueueName, was.shmQueueName, false, true);
  b.number(kTcpBuffSize, now.tcpBuffSize, was.tcpBuffSize);
  b.flag(kTcpNoDelay, now.tcpNoDelay, was.tcpNoDelay);
  b.number(kTcpPort, now.tcpPort, was.tcpPort);
  b.text(kTcpServerAddress, now.tcpServerAddress, was.tcpServerAddress, false, true);
  b.number(kTcpWindowSize, now.tcpWindowSize, was.tcpWindowSize);
  b.number(kCpicBufferSize, now.cpicBufferSize, was.cpicBufferSize);
  b.text(kCpicModeName, now.cpicModeName, was.cpicModeName, false, true);
  b.text(kSymbolicDestination, now.symbolicDestination, was.symbolicDestination, false, true);
  b.text(kTpName, now.tpName, was.tpName, false, false);
  b.text(kPartnerLuName, now.partnerLuName, was.partnerLuName, true, true);
  b.number(kIpxBufferSize, now.ipxBufferSize, was.ipxBufferSize);
  b.field(kIpxServerAddress, now.ipxServerAddress, was.ipxServerAddress);
  b.field(kIpxSocket, now.ipxSocket, was.ipxSocket);
  b.number(kNetbiosBufferSize, now.netbiosBufferSize, was.netbiosBufferSize);
  b.text(kNetbiosName, now.netbiosName, was.netbiosName, false, true);
  b.text(kNetbiosServerName, now.netbiosServerName, was.netbiosServerName, false, true);
  b.number(kNetbiosTimeout, now.netbiosTimeout, was.netbiosTimeout);
  b.number(kLanAdapter, now.lanAdapter, was.lanAdapter);
  // Only the index is compared. languagePath has no call here, so an edit to it never leads to a
  // line.
  languageLine(b, now.languageIndex, was.languageIndex);
  b.formatIndex(kDateFormat, now.dateFormat, was.dateFormat, 4);
  b.formatIndex(kTimeFormat, now.timeFormat, was.timeFormat, 3);
  b.formatIndex(kNumberFormat, now.numberFormat, was.numberFormat, 5);
  return lines;
}

// Makes the loaded copy agree with what was written, so the next dcgChangedLines no longer reports
// the option. It has to be called once per id in a line's committed list; an id without an entry
// changes nothing. For DIRMC the pointers are copied, not the text, so the class names must
// outlive the loaded record.
void dcgCommitOption(DcgOptionsRecord &loaded, const DcgOptionsRecord &edited, uint16_t id) {
  auto *to = reinterpret_cast<unsigned char *>(&loaded);
  const auto *from = reinterpret_cast<const unsigned char *>(&edited);
  // Only the value fields are taken; the limits are the same in both records
  // and the status byte stays the editor's.
  for (const EntryPlace &e : kEntries)
    if (e.id == id && !(id == kLanguage && e.begin == offsetof(DcgOptionsRecord, languagePath)))
      std::memcpy(to + e.begin, from + e.begin, e.statusPlace - e.begin);
}
