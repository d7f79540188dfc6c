// HELP and ? of the console client: the help file of the client's language
// (header, index, 60-byte topic records, fixed-width text lines, all
// numbers big-endian) is read once per process; a menu of its topics pages
// through the screen and a chosen topic's text is shown page by page. Every
// count, offset and chain in the file is checked against the file when it
// is loaded: a damaged file is refused with message 1111, never followed.

#include "vdchelp.h"

#include "drivetable.h"
#include "ntutil.h"
#include "procopts.h"
#include "vdcctx.h"
#include "vdcparse.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "veqnls.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The file's layout.
constexpr size_t kHeaderSize = 6;      // u16 index entries (with the header), u16 records, u16 line length
constexpr size_t kIndexEntrySize = 6;  // u16 unused word, u16 key, u16 first text record
// The fixed fields take 12 bytes and the title the other 48, which makes 60; a change to one
// offset or size below must keep that sum.
constexpr size_t kRecordSize = 60;
constexpr size_t kRecKind = 0;
constexpr size_t kRecNext = 2;
constexpr size_t kRecOffset = 4;
constexpr size_t kRecLines = 8;
constexpr size_t kRecTitle = 12;
constexpr size_t kTitleSize = 48;
// A topic's text is held whole in memory; a text larger than this is damage.
constexpr uint64_t kMaxTextBytes = 16u * 1024 * 1024;


// One record of the file in host byte order. Records form chains: next is the number of the record
// that continues the text, and 0 ends the chain, so record 0 can start a chain but not continue
// one. The title has one byte more than in the file, because the file's 48 bytes may come without
// a terminator.
struct HelpRecord {
  uint16_t kind;
  uint16_t next;
  uint32_t offset;
  uint32_t lines;
  char title[kTitleSize + 1];
};

// Leads from a key to the first record of a text. hlpReadTopic looks up menu entries here, so a
// topic's key is the number of its own record.
struct HelpIndexEntry {
  uint16_t word, key, record;
};

// The file stays open after loading, since only the tables are kept in memory and hlpReadTopic
// fetches the texts on demand. menu holds record numbers, in file order.
struct HelpFile {
  bool loaded = false;
  FILE *file = nullptr;
  uint16_t lineLength = 0;
  std::vector<HelpIndexEntry> index;  // entry 0 is the header
  std::vector<HelpRecord> records;
  std::vector<int> menu;
};

HelpFile g_help;

bool readExact(FILE *f, uint8_t *buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

// Also works when no file is open, and leaves the state as it was before the first load.
void dropHelp() {
  if (g_help.file) std::fclose(g_help.file);
  g_help = HelpFile{};
}

// The chain of a record: its text's line count, or false when the chain
// runs outside the records, loops, or its text runs past the file.
bool chainLines(uint16_t first, uint64_t fileSize, uint64_t *lines) {
  uint64_t total = 0;
  size_t steps = 0;
  for (uint32_t r = first;; r = g_help.records[r].next) {
    // A chain without a loop visits each record at most once, so more steps than there are records
    // prove a loop.
    if (r >= g_help.records.size() || ++steps > g_help.records.size()) return false;
    const HelpRecord &rec = g_help.records[r];
    // Widened to 64 bits before multiplying, and compared below with what is left after the
    // offset, so large values from the file cannot wrap past the check.
    const uint64_t bytes = static_cast<uint64_t>(rec.lines) * g_help.lineLength;
    if (rec.offset > fileSize || bytes > fileSize - rec.offset) return false;
    total += rec.lines;
    // With 80-byte lines, for example, a chain of 209715 lines still passes and one of 209716 is
    // refused.
    if (total * g_help.lineLength > kMaxTextBytes) return false;
    if (rec.next == 0) break;
  }
  *lines = total;
  return true;
}

// Steps 2 and 3 of loading: the header, the index, the records, the menu.
bool readHelp(FILE *f) {
  std::fseek(f, 0, SEEK_END);
  const long end = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (end < 0) return false;
  const uint64_t fileSize = static_cast<uint64_t>(end);
  uint8_t head[kHeaderSize];
  if (!readExact(f, head, sizeof head)) return false;
  const uint16_t entries = GetTwo(head), records = GetTwo(head + 2), lineLength = GetTwo(head + 4);
  if (entries == 0 || lineLength == 0) return false;
  g_help.lineLength = lineLength;
  // The header's three words become entry 0, which keeps positions in the vector equal to those in
  // the file. Searches therefore start at 1.
  g_help.index.push_back({entries, records, lineLength});
  // The count includes the header: a value of 5 means four more entries to read.
  for (uint16_t i = 1; i < entries; ++i) {
    uint8_t e[kIndexEntrySize];
    if (!readExact(f, e, sizeof e)) return false;
    g_help.index.push_back({GetTwo(e), GetTwo(e + 2), GetTwo(e + 4)});
  }
  for (uint16_t i = 0; i < records; ++i) {
    uint8_t r[kRecordSize];
    if (!readExact(f, r, sizeof r)) return false;
    HelpRecord rec{};
    rec.kind = GetTwo(r + kRecKind);
    rec.next = GetTwo(r + kRecNext);
    rec.offset = GetFour(r + kRecOffset);
    rec.lines = GetFour(r + kRecLines);
    std::memcpy(rec.title, r + kRecTitle, kTitleSize);
    rec.title[kTitleSize] = '\0';
    g_help.records.push_back(rec);
  }
  // Chains can point forward, so they are checked only after all the records are in.
  for (size_t i = 1; i < g_help.index.size(); ++i) {
    uint64_t lines = 0;
    if (!chainLines(g_help.index[i].record, fileSize, &lines)) return false;
  }
  const int size = hlpCountTopics();
  for (int from = 0, n = 0; n < size; ++n) {
    const int found = hlpNextTopic(from);
    if (found < 0) break;
    g_help.menu.push_back(found);
    from = found + 1;
  }
  return true;
}

// Without options or with an empty directory the bare file name is returned, to be opened relative
// to the current directory.
std::string helpFileName() {
  const CmdContext *c = vdcContext();
  const OptionValues *v = c->options ? c->options->values : nullptr;
  std::string name = v && v->vd_dir[0] ? std::string(v->vd_dir) + "\\" : "";
  return name + vdcHelpFileFor(v ? v->languageCode : "");
}

// Sounds the bell and blanks 79 columns of the cursor's line, one short of wrapping on an
// 80-column console.
void bellLine() {
  std::printf("\r\a%79s\r", "");
  std::fflush(stdout);
}

} // namespace

// Looks for a code anywhere in the language name, ignoring case, so "DEU" gives vldc_deu.hlp. The
// first match wins, and a null, empty or unmatched name gives vldc.hlp. The result is a literal
// that the caller must not free.
const char *vdcHelpFileFor(const char *language) {
  std::string lang = language ? language : "";
  for (char &ch : lang) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lang.find("japan") != std::string::npos) return "vldc_jpn.hlp";
  static const char *const kCodes[] = {"deu", "sve", "fra", "esp", "ita", "sch", "cht", "kor", "ptb"};
  static const char *const kFiles[] = {"vldc_deu.hlp", "vldc_sve.hlp", "vldc_fra.hlp",
                                       "vldc_esp.hlp", "vldc_ita.hlp", "vldc_sch.hlp",
                                       "vldc_cht.hlp", "vldc_kor.hlp", "vldc_ptb.hlp"};
  for (size_t i = 0; i < std::size(kCodes); ++i)
    if (lang.find(kCodes[i]) != std::string::npos) return kFiles[i];
  return "vldc.hlp";
}

// The argument is ignored. Only a complete load sets loaded, so after a failure the next HELP
// tries again.
int hlpLoad(int) {
  if (g_help.loaded) return 0;
  const std::string name = helpFileName();
  FILE *f = platFopen(name.c_str(), "rb");
  if (!f) {
    nlFprintf(stderr, MSG_1110_HELP_FILE_CANNOT_BE, name.c_str());
    return -1;
  }
  // Stored before the reading starts, so that dropHelp can close it if the file turns out to be
  // damaged.
  g_help.file = f;
  if (!readHelp(f)) {
    dropHelp();
    nlFprintf(stderr, MSG_1111_HELP_FILE_IS_DAMAGED);
    return -1;
  }
  g_help.loaded = true;
  return 0;
}

void hlpUnload() { dropHelp(); }

int hlpCountTopics() {
  int n = 0;
  for (const HelpRecord &r : g_help.records)
    if (r.kind == 1) ++n;
  return n;
}

// Returns the first record at or after from that can stand in the menu, or -1. To go on, the
// caller passes the result plus one; a negative from starts at record 0.
int hlpNextTopic(int from) {
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < g_help.records.size(); ++i)
    if (g_help.records[i].kind == 1 || g_help.records[i].kind == 3) return static_cast<int>(i);
  return -1;
}

// Skips entry 0, whose key field holds the header's record count: with 12 records, a search for
// key 12 would otherwise hit the header.
int hlpFindKey(int key) {
  for (size_t i = 1; i < g_help.index.size(); ++i)
    if (g_help.index[i].key == key) return static_cast<int>(i);
  return -1;
}

// Joins the texts of a topic's chain into one buffer that the caller releases with delete[]. Lines
// are not separated: line i starts at i times the line length. On failure the result is null and
// lineCount stays untouched.
char *hlpReadTopic(int record, uint32_t *lineCount) {
  const int entry = hlpFindKey(record);
  if (entry < 0 || !g_help.file) return nullptr;
  std::fseek(g_help.file, 0, SEEK_END);
  const long end = std::ftell(g_help.file);
  uint64_t lines = 0;
  // Besides checking the chain again, this yields the line total that sizes the buffer, so the
  // copy loop below needs no bounds checks of its own.
  if (end < 0 || !chainLines(g_help.index[entry].record, static_cast<uint64_t>(end), &lines)) return nullptr;
  const size_t L = g_help.lineLength;
  char *text = new (std::nothrow) char[lines * L + 1];
  if (!text) return nullptr;
  size_t at = 0;
  for (uint32_t r = g_help.index[entry].record;; r = g_help.records[r].next) {
    const HelpRecord &rec = g_help.records[r];
    const size_t bytes = static_cast<size_t>(rec.lines) * L;
    // The offset fits a long because chainLines has held it against a file size that ftell
    // returned as one.
    if (std::fseek(g_help.file, static_cast<long>(rec.offset), SEEK_SET) != 0 ||
        std::fread(text + at, 1, bytes, g_help.file) != bytes) {
      delete[] text;
      return nullptr;
    }
    at += bytes;
    if (rec.next == 0) break;
  }
  text[at] = '\0';
  *lineCount = static_cast<uint32_t>(lines);
  return text;
}

void hlpEnd() {}

// The numbers shown are positions in the whole menu, not on the page, so an answer means the same
// topic on every page. The caller keeps first plus count within the menu.
void hlpShowMenu(int first, int count) {
  vdcClearScreen();
  nlPrintf(MSG_11162_HELP_TOPICS);
  for (int i = first; i < first + count; ++i)
    std::printf("            %2d - %.*s\n", i, static_cast<int>(kTitleSize), g_help.records[g_help.menu[i]].title);
  std::printf("\n");
  std::fflush(stdout);
}

int hlpShowTopic(const char *text, uint32_t lines, int rows, bool fromMenu) {
  const int L = g_help.lineLength;
  // Two rows are left for the prompt. The floor of 2 matters because the next page repeats one
  // line: with pages of one line the display would never advance.
  const uint32_t pageLength = static_cast<uint32_t>(rows - 2 < 2 ? 2 : rows - 2);
  uint32_t next = 0;
  for (;;) {
    uint32_t printed = 0, i = next;
    for (; printed < pageLength && i < lines; ++printed, ++i)
      std::printf("%.*s\n", L, text + static_cast<size_t>(i) * L);
    // The line that ends a page does not count as shown: the next page
    // starts with it again.
    const uint32_t shown = printed == pageLength ? i - 1 : i;
    const bool all = shown >= lines;
    const int msg = all ? (fromMenu ? MSG_11164_END_OF_TOPIC : MSG_11359_END_OF_TOPIC) : (fromMenu ? MSG_11163_MORE_FOLLOWS : MSG_11348_MORE_FOLLOWS);
    std::printf("\n");
    nlPrintf(msg);
    std::printf("\n");
    const int reply = vdcPrompt(msg);
    if (all || reply == 2 || reply == VDC_REPLY_EOF) return 0;
    if (reply == 1) {
      vdcClearScreen();
      next = i - 1;
    } else {
      // Other replies go on with the next unseen line, without clearing the screen or repeating a
      // line.
      next = i;
    }
  }
}

int vdcHelp(int kind) {
  if (hlpLoad(kind) != 0) return -1;
  const int menuSize = static_cast<int>(g_help.menu.size());
  int first = 0;
  for (;;) {
    // Asked again on each turn, so a resized window takes effect with the next menu page.
    int rows = 0, cols = 0;
    vdcConsoleSize(&rows, &cols);
    if (rows < 6) {
      nlFprintf(stderr, MSG_1123_CONSOLE_WINDOW_IS_TOO);
      return 0;
    }
    const int page = std::min(rows - 5, menuSize);
    hlpShowMenu(first, std::min(page, menuSize - first));
    const int reply = vdcPrompt(MSG_11162_HELP_TOPICS);
    if (reply == 1 || reply == VDC_REPLY_EOF) {
      vdcClearScreen();
      return 0;
    }
    if (reply == 2) {
      // Paging wraps round at both ends. With 24 rows a page has 19 topics, so a menu of 40 starts
      // its pages at 0, 19 and 38 and then at 0 again; going back from 0 leads to 21, which shows
      // the last full page.
      first = first + page >= menuSize ? 0 : first + page;
    } else if (reply == 3) {
      // A topic number arrives negated, so -5 picks topic 5 and 0 picks topic 0, while positive
      // replies are the paging commands.
      first = first == 0 ? std::max(0, menuSize - page) : std::max(0, first - page);
    } else if (reply <= 0 && reply != VDC_REPLY_EOF && -reply < menuSize) {
      vdcClearScreen();
      uint32_t lines = 0;
      char *text = hlpReadTopic(g_help.menu[-reply], &lines);
      if (!text) {
        nlFprintf(stderr, MSG_1097_TEXT_OF_THIS_HELP);
        hlpEnd();
        return 0;
      }
      hlpShowTopic(text, lines, rows);
      delete[] text;
    } else {
      bellLine();
    }
  }
}

namespace {

std::string upperText(const char *text) {
  std::string s = text ? text : "";
  for (char &ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The menu topic whose title starts with `words` as whole words, or -1.
int topicTitled(const std::string &words) {
  for (size_t i = 0; i < g_help.menu.size(); ++i) {
    const std::string title = upperText(g_help.records[g_help.menu[i]].title);
    // Equal only if the title is at least as long as words, which keeps the index below in range.
    // "SET" matches "SET PASSWORD" but not "SETTINGS". Only the title is converted to upper case,
    // so words must come that way.
    if (title.compare(0, words.size(), words) == 0 &&
        (title.size() == words.size() || title[words.size()] == ' ' || title[words.size()] == ','))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Tries the topic of the command with its sub-command, then that of the command alone, and at last
// the whole menu. An unknown sub-command only prints a message and falls back the same way; an
// unknown command or a failed load returns -1.
int vdcHelpFor(const char *command, const char *subcommand) {
  int row = -1;
  // The table itself: SCHEDULE has help even while a command runs.
  const int code = vdcFindKeyword(command, vdcCommandTable, vdcCommandRows, &row);
  if (code == 0 || row < 0) {
    nlFprintf(stderr, MSG_1141_IS_NO_COMMAND, command);
    return -1;
  }
  std::string words = vdcCommandTable[row].word;
  if (words == "?") words = "HELP";
  // Must come before topicTitled, which searches a menu that is empty until the file is loaded.
  if (hlpLoad(1) != 0) return -1;
  int topic = -1;
  int rows = 0;
  if (subcommand) {
    int subRow = -1;
    const CmdEntry *table = vdcSubTable(code, &rows);
    if (table && vdcFindKeyword(subcommand, table, rows, &subRow) != 0 && subRow >= 0)
      topic = topicTitled(words + " " + table[subRow].word);
    else
      nlPrintf(MSG_1099_IS_NO_SUB_COMMAND, subcommand, words.c_str(), words.c_str());
  }
  if (topic < 0) topic = topicTitled(words);
  if (topic < 0) return vdcHelp(1);
  int cols = 0;
  // rows held the size of the sub-command table until here and is cleared for the console size.
  rows = 0;
  vdcConsoleSize(&rows, &cols);
  uint32_t lines = 0;
  char *text = hlpReadTopic(g_help.menu[topic], &lines);
  if (!text) {
    nlFprintf(stderr, MSG_1097_TEXT_OF_THIS_HELP);
    return 0;
  }
  // A height below 6, including 0 when none was reported, is replaced by 24, which gives pages of
  // 22 lines.
  hlpShowTopic(text, lines, rows < 6 ? 24 : rows, false);
  delete[] text;
  return 0;
}
