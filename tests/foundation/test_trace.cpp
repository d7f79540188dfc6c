// Trace facility: flags and test flags by name, the writers and their gates,
// plain and wrapping trace files with their header, the output callback,
// write failures, and the instrumentation tables.

#include "testsupport.h"
#include "trace.h"
#include "trace_capture.h"
#include "vdmsgnum.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using vldtest::TempDir;
using vldtest::TraceCapture;

// Slots whose name is "UNKNOWN" are skipped, so a flag set in a nameless slot does not show here.
// The set makes comparisons independent of the flags' order in the table.
std::set<std::string> flagsOn() {
  std::set<std::string> on;
  for (int i = 0; i < TR_FLAG_COUNT; i++)
    if (trFlags[i] && std::strcmp(trFlagName(i), "UNKNOWN") != 0) on.insert(trFlagName(i));
  return on;
}

// The group expectations are cut down from this list rather than written out, so a flag newly
// named in the table lands in SERVICE, DEVELOP and ALL at once and has to be excluded there if it
// does not belong.
std::set<std::string> allNamedFlags() {
  std::set<std::string> all;
  for (int i = 0; i < TR_FLAG_COUNT; i++)
    if (std::strcmp(trFlagName(i), "UNKNOWN") != 0) all.insert(trFlagName(i));
  return all;
}

// Takes the set by value, so the caller's set is left as it was. Erasing a name that is not in the
// set does nothing, so a misspelled name shows up only as a failed comparison later.
std::set<std::string> without(std::set<std::string> s, std::initializer_list<const char *> out) {
  for (const char *o : out) s.erase(o);
  return s;
}

// Each case gives a list, the expected result and the exact set of flags on afterwards. TIMESTAMP
// and PREFIX appear without being asked for unless the list or its group takes them out. Words are
// read left to right: ALLPROC turns on twelve flags, -ALLBACK takes out INCR, TXN and POLICY,
// -FILEOPS takes out one more, and eight stay.
TEST(TraceFlags, ListsAndGroupsSetFlagsByName) {
  const std::set<std::string> all = allNamedFlags();
  const auto instr = {"INSTR", "INSTR_CLIENT", "INSTR_VERBOSE", "INSTR_CLIENT_DETAIL"};
  // SERVICE is every named flag but these six and the four INSTR ones; DEVELOP is the same without
  // TIMESTAMP.
  std::set<std::string> service =
      without(all, {"NLS", "COMMDETAIL", "COMMFULL", "DIRDETAIL", "MEMORY", "MEMDETAIL"});
  for (const char *i : instr) service.erase(i);
  struct Case {
    const char *list;
    int rc;
    std::set<std::string> on;
  };
  const Case cases[] = {
      {"MEMORY", 0, {"MEMORY", "TIMESTAMP", "PREFIX"}},
      {"memory  general", 0, {"MEMORY", "GENERAL", "TIMESTAMP", "PREFIX"}},
      {"SERVICE", 0, service},
      {"DEVELOP", 0, without(service, {"TIMESTAMP"})},
      {"ALL", 0, [&] { auto s = all; for (const char *i : instr) s.erase(i); return s; }()},
      {"ALLPROC", 0,
       {"INCR", "TXN", "POLICY", "DIROPS", "FILEOPS", "FIOATTRIBS", "SESSION", "VERBINFO",
        "SESSVERB", "VERBADMIN", "TIMESTAMP", "PREFIX"}},
      {"ALLPROC -ALLBACK -FILEOPS", 0,
       {"DIROPS", "FIOATTRIBS", "SESSION", "VERBINFO", "SESSVERB", "VERBADMIN", "TIMESTAMP",
        "PREFIX"}},
      {"MEMORY -MEMORY", 0, {"TIMESTAMP", "PREFIX"}},
      {"PERFORM", 0, {"CONFIG", "STATS", "INSTR_CLIENT_DETAIL", "TIMESTAMP", "PREFIX"}},
      {"-TIMESTAMP TID", 0, {"TID", "PREFIX"}},
      // An unknown word stops the list; what came before stays.
      {"MEMORY BOGUS GENERAL", -1, {"MEMORY", "TIMESTAMP", "PREFIX"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    // Made inside the loop because the sets are compared exactly: a flag left on by the case
    // before would fail the next one.
    TraceCapture trace;
    EXPECT_EQ(trSetTraceFlags(c.list), c.rc);
    EXPECT_EQ(flagsOn(), c.on);
    EXPECT_EQ(trIsActive(), 1);  // enabled whether or not the list parsed
    // Only the list with the unknown word fails, and it must tell the user just once, quoting the
    // word.
    if (c.rc != 0) {
      ASSERT_EQ(trace.userMessages.size(), 1u);
      EXPECT_NE(trace.userMessages[0].find("'BOGUS'"), std::string::npos);
    }
  }
}

TEST(TraceFlags, CommTraceBitAndResetKeepTimestampAndPrefix) {
  TraceCapture trace;
  // The comm trace state follows the flags: COMMFULL turns it on, taking COMMFULL out again turns
  // it off although SESSION is still set, and the group ALLCOMM turns it on too.
  EXPECT_EQ(0, trSetTraceFlags("COMMFULL SESSION"));
  EXPECT_EQ(trIsCommTraceOn(), 1);
  EXPECT_EQ(0, trSetTraceFlags("-COMMFULL"));
  EXPECT_EQ(trIsCommTraceOn(), 0);
  EXPECT_EQ(0, trSetTraceFlags("ALLCOMM"));
  EXPECT_EQ(trIsCommTraceOn(), 1);
  trReset();
  EXPECT_EQ(flagsOn(), (std::set<std::string>{"TIMESTAMP", "PREFIX"}));
  EXPECT_EQ(trGetFile(), stderr);
  // The first list turns TIMESTAMP and PREFIX on; later lists do not.
  trFlags[TF_TIMESTAMP] = 0;
  EXPECT_EQ(0, trSetTraceFlags("GENERAL"));
  EXPECT_FALSE(TR_TIMESTAMP);
}

TEST(TraceFlags, TestFlagsByNameWithValues) {
  TraceCapture trace;
  // Puts a value in the slot that "ALL" does not set, so that the clearing done by the first call
  // can be seen. Without it the check on TSF_NONE would prove nothing.
  trTestFlags[TSF_NONE] = {1, 9};
  EXPECT_EQ(trSetTestFlags("ALL:5"), 0);
  EXPECT_EQ(trTestFlags[TSF_NONE].on, 0);  // the first call cleared every slot
  for (int i = 1; i < TR_TEST_FLAG_COUNT; i++) {
    EXPECT_EQ(trTestFlags[i].on, 1) << i;
    EXPECT_EQ(trTestFlags[i].value, 5) << i;
  }
  // Names match in any case. A name without a value stores 0, so POLLDELAYTIME goes from 5 to 0
  // while staying on, and a negative value is kept with its sign.
  EXPECT_EQ(trSetTestFlags("polldelaytime returnrc:-3"), 0);
  EXPECT_TRUE(TEST_FLAG_ON(TSF_POLLDELAYTIME));
  EXPECT_EQ(TEST_FLAG_VALUE(TSF_POLLDELAYTIME), 0);
  EXPECT_EQ(TEST_FLAG_VALUE(TSF_RETURNRC), -3);
  EXPECT_EQ(TEST_FLAG_VALUE(TSF_NODATA), 5);  // later calls add, they do not clear

  // The complaint about a bad test flag is expected on standard error itself, so it is caught
  // there and not looked up in trace.userMessages.
  testing::internal::CaptureStderr();
  // The list is applied word by word up to the unknown one: NODETACH already has its 7, while
  // BUMPDAYS keeps the 5 it got from "ALL:5".
  EXPECT_EQ(trSetTestFlags("NODETACH:7 NOSUCHFLAG BUMPDAYS:2"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Trace flag: 'NOSUCHFLAG' not a valid trace flag\n");
  EXPECT_EQ(TEST_FLAG_VALUE(TSF_NODETACH), 7);
  EXPECT_EQ(TEST_FLAG_VALUE(TSF_BUMPDAYS), 5);  // not reached
}

TEST(TraceWriters, GatesAndLinePrefixes) {
  TraceCapture trace;
  // The writer itself tests no category: the caller does.
  EXPECT_GT(trPrintf("/src/module.cpp", 42, "hello %d\n", 7), 0);
  // While tracing is disabled both writers return 0 and write nothing. The exact text compared
  // below would show "hidden" between the two hello lines if either one leaked.
  trDisable();
  EXPECT_EQ(trPrintf("/src/module.cpp", 42, "hidden\n"), 0);
  EXPECT_EQ(trPrintfRaw("hidden\n"), 0);
  trEnable();
  trFlags[TF_PREFIX] = 1;
  EXPECT_GT(trPrintf("/src/module.cpp", 42, "hello %d\n", 7), 0);
  // PREFIX is still on here, yet the raw writer puts no file name or line number before its text.
  trPrintfRaw("raw\n");
  trFlags[TF_PREFIX] = 0;
  trPrintf("/src/module.cpp", 43, "plain\n");
  trFlags[TF_TIMESTAMP] = 1;
  trPrintf("/src/module.cpp", 44, "stamped\n");
  trFlags[TF_TIMESTAMP] = 0;
  // The prefix drops the folder, pads the file name to ten characters and the line number to four:
  // "/src/module.cpp" and 42 give "module.cpp(  42): ". The name is exactly ten long, so it gets
  // no padding, unlike "a.cpp     (   7): " in the next test.
  std::string text = trace.traceText();
  EXPECT_NE(text.find("hello 7\nmodule.cpp(  42): hello 7\nraw\nplain\n"), std::string::npos)
      << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{4} : stamped\n)")))
      << text;
}

// The log writers have two outputs: the error log, which gets the text whatever the flags say, and
// the trace, which is gated. Their result speaks for the trace alone, so 0 does not mean that
// nothing was logged.
TEST(TraceWriters, LogWritersAlwaysReachTheErrorLog) {
  TraceCapture trace;
  trDisable();
  EXPECT_EQ(trLogPrintf("/src/a.cpp", 5, TF_GENERAL, "disk %s is full\n", "C:"), 0);
  ASSERT_EQ(trace.errorLog.size(), 1u);
  // The log entry has no prefix because PREFIX is off; once it is turned on below, the log gets
  // the same prefix as the trace.
  EXPECT_EQ(trace.errorLog[0], "disk C: is full\n");
  EXPECT_EQ(trLogMsg("/src/a.cpp", 6, TF_GENERAL, MSG_21153_MEMORY_POOL_IS_NOT, 9), 0);  // inactive: 0, but logged
  EXPECT_EQ(trace.errorLog.size(), 2u);
  trEnable();
  trFlags[TF_PREFIX] = 1;
  // Active, but neither ERROR nor the flag: log only.
  EXPECT_EQ(trLogPrintf("/src/a.cpp", 7, TF_GENERAL, "quiet\n"), 0);
  EXPECT_EQ(trace.errorLog.back(), "a.cpp     (   7): quiet\n");
  trFlags[TF_GENERAL] = 1;
  EXPECT_GT(trLogPrintf("/src/a.cpp", 8, TF_GENERAL, "loud\n"), 0);
  std::string expectMsg = "Bad pool handle 9\n";
  // The result is the length of the message text, 18 here, and leaves the prefix out of the count
  // although PREFIX is on.
  EXPECT_EQ(trLogMsg("/src/a.cpp", 9, TF_GENERAL, MSG_21153_MEMORY_POOL_IS_NOT, 9), static_cast<int>(expectMsg.size()));
  // Numbers below 10000 never touch the error log.
  size_t logged = trace.errorLog.size();
  EXPECT_GT(trLogMsg("/src/a.cpp", 10, TF_GENERAL, MSG_1826_TRACE_FILE_COULD_NOT, "x.trc"), 0);
  EXPECT_EQ(trace.errorLog.size(), logged);
  // With GENERAL off and ERROR on, trPrintMsgIf goes by the flag it is given: the TF_ERROR call
  // prints and the TF_GENERAL call returns 0, so ERROR does not open the other categories for it.
  trFlags[TF_GENERAL] = 0;
  trFlags[TF_ERROR] = 1;
  EXPECT_GT(trPrintMsgIf("/src/a.cpp", 11, TF_ERROR, MSG_21152_MEMORY_POOL_TABLE_IS), 0);
  EXPECT_EQ(trPrintMsgIf("/src/a.cpp", 12, TF_GENERAL, MSG_21152_MEMORY_POOL_TABLE_IS), 0);
  trFlags[TF_ERROR] = 0;
  std::string text = trace.traceText();
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  EXPECT_NE(text.find("a.cpp     (   8): loud\n"), std::string::npos);
  EXPECT_NE(text.find("Bad pool handle 9\n"), std::string::npos);
  EXPECT_NE(text.find("Cannot open trace file x.trc"), std::string::npos);
  EXPECT_NE(text.find("a.cpp     (  11): Pool table full\n"), std::string::npos);
}

// With INSTR on, a timing line goes out before each record. The first one shows zero for both the
// time and the difference, as there is no earlier record to measure from; a catalogue message has
// "(message)" at the end of its timing line.
TEST(TraceWriters, TimingLineUnderInstr) {
  TraceCapture trace;
  trFlags[TF_INSTR] = 1;
  trPrintf("a.cpp", 1, "first\n");
  trPrintMsg("a.cpp", 2, MSG_21152_MEMORY_POOL_TABLE_IS);
  trFlags[TF_INSTR] = 0;
  std::string text = trace.traceText();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^Time:     0\.000 sec  Diff:       0\.0 msec,\nfirst\n)")))
      << text;
  EXPECT_NE(text.find("msec (message)\nPool table full\n"), std::string::npos) << text;
}

TEST(TraceWriters, NewThreadGetsABanner) {
  TraceCapture trace;
  trFlags[TF_TID] = 1;
  trPrintf("a.cpp", 1, "main\n");
  // Joined at once, so the worker's line is in the trace before the text is read and cannot mix
  // with output of the main thread.
  std::thread([] { trPrintf("a.cpp", 2, "worker\n"); }).join();
  trFlags[TF_TID] = 0;
  std::string text = trace.traceText();
  // The banner belongs to the worker's first line. The main thread wrote first and gets none,
  // which is why "New thread" may be found only once.
  std::string banner = std::string(29, ' ') + "New thread " + std::string(8, ' ') +
                       "================>\n";
  EXPECT_NE(text.find(banner), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[\d+\] : worker\n)"))) << text;
  EXPECT_EQ(text.find("New thread"), text.rfind("New thread"));  // only once
}

// Mode 2 writes two upper-case hex digits a byte, printable or not ('x' becomes 78), with no
// separators and no line end, so the test adds the line end itself.
TEST(TraceWriters, DumpBuffer) {
  TraceCapture trace;
  const unsigned char bytes[] = {0x01, 0xAB, 'x', 0x7F, 0x00, 0x10};
  EXPECT_GT(trDumpBuffer(bytes, sizeof bytes, 2), 0);
  trPrintfRaw("\n");
  EXPECT_EQ(trace.traceText(), "01AB787F0010\n");
}

// Mode 3 puts four bytes in a group and eight groups on a line. Of the 40 bytes, 32 fill the first
// line, which keeps a blank before its line end; the other 8 make two groups with neither a
// trailing blank nor a line end.
TEST(TraceWriters, DumpBufferGroupsAndBreaksLinesInModeThree) {
  TraceCapture trace;
  const std::string bytes(40, '\x11');
  EXPECT_GT(trDumpBuffer(bytes.data(), bytes.size(), 3), 0);
  std::string group = "11111111";
  std::string line;
  for (int i = 0; i < 8; ++i) line += group + " ";
  EXPECT_EQ(trace.traceText(), line + "\n" + group + " " + group);
}

// ---- Trace files ----

class TraceFileTest : public ::testing::Test {
 protected:
  // The order of these members matters: path is initialised by calling dir.file, so dir has to be
  // declared before it.
  TraceCapture trace;
  TempDir dir;
  std::string path = dir.file("vld.trc");
};

// Without a maximum size the file is appended to: the old text stays at the start, the opening
// lines follow, and there is no end marker, which only wrapping files have. Opening a file also
// makes tracing active.
TEST_F(TraceFileTest, PlainFileAppends) {
  vldtest::writeFile(path, "earlier run\n");
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  EXPECT_EQ(trIsActive(), 1);
  trPrintf("a.cpp", 1, "line one\n");
  trTerm();
  std::string text = vldtest::readFile(path);
  EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
  EXPECT_NE(text.find("Trace output is file " + path), std::string::npos);
  EXPECT_NE(text.find("Client version 3.1.0.6Q\n"), std::string::npos);
  EXPECT_NE(text.find("line one\n"), std::string::npos);
  EXPECT_EQ(text.find("end of data"), std::string::npos);
  // Every trTerm in these tests is followed by trInit before the test ends, so that the facility
  // is up again for whatever runs next.
  trInit();
}

// Builds the expected header of a wrapping file, 35 bytes: 12 of text, the next-write offset in
// 12, the maximum in 10 and a line end. The first record after a wrap therefore starts at offset
// 35.
std::string header(unsigned long next, unsigned long max) {
  char h[64];
  std::snprintf(h, sizeof h, "VELD trace  %-12lu%-10lu\n", next, max);
  return h;
}

TEST_F(TraceFileTest, WrappingFileHasHeaderAndEndMarker) {
  trSetMaxSize(20480);
  trSetMaxSize(40960);  // only the first positive size counts
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  EXPECT_TRUE(TR_TIMESTAMP && TR_PREFIX);  // a maximum size turns both on
  // A maximum size has just turned both on. They are cleared so that the records have a known
  // length and the offsets below can be worked out.
  trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
  trPrintf("a.cpp", 1, "record one\n");
  trPrintf("a.cpp", 2, "record two");  // no line end of its own: one is added
  // The file is read while it is still open for tracing, so each record, the marker and the
  // updated header must already be in it after every write.
  std::string text = vldtest::readFile(path);
  size_t end = text.find("end of data\n\n");
  ASSERT_NE(end, std::string::npos);
  // The next-write offset in the header is where the marker starts, so the next record overwrites
  // the marker. The two records just before it are 11 bytes each with their line ends, 22
  // together.
  EXPECT_EQ(text.substr(0, 35), header(end, 20480));
  EXPECT_EQ(text.substr(end - 22, 22), "record one\nrecord two\n");
  // Closing replaces the marker in place with a longer one, so the "end of data\n\n" searched for
  // above no longer matches it.
  trTerm();
  text = vldtest::readFile(path);
  EXPECT_NE(text.find("record two\nend of data - close\n\n"), std::string::npos);
  trInit();
}

TEST_F(TraceFileTest, WrapRestartsAfterTheHeaderAndBlankFillsTheRest) {
  const unsigned long max = 10240;
  trSetMaxSize(max);
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
  // Each record is exactly 100 bytes with its line end, and 200 of them make 20000 bytes, well
  // past the maximum of 10240, so the file has to wrap.
  std::string line(99, 'a');
  line += '\n';
  int records = 0;
  for (; records < 200; records++) {
    // The first letter tells the records apart, A to Z over and over. Record 199 gets 'R' (199 %
    // 26 is 17), which is checked just before the marker below.
    line[0] = static_cast<char>('A' + records % 26);
    trPrintf("a.cpp", 1, "%s", line.c_str());
  }
  std::string text = vldtest::readFile(path);
  EXPECT_EQ(text.size(), max);  // filled to the maximum, never beyond
  size_t end = text.find("end of data\n\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.substr(0, 35), header(end, max));
  // After the wrap the records start again right after the header and run
  // without a gap up to the marker; the last one written is just before it.
  EXPECT_EQ((end - 35) % 100, 0u);
  for (size_t at = 35; at < end; at += 100) {
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[at]))) << at;
    EXPECT_EQ(text[at + 99], '\n') << at;
  }
  EXPECT_EQ(text[end - 100], 'A' + 199 % 26);
  // The record that did not fit left a blank tail of at least 18 bytes.
  size_t blanks = text.size() - text.find_last_not_of(' ') - 1;
  EXPECT_GE(blanks, 18u);
  // A record is turned away when fewer than its 100 bytes plus the 18 kept free are left, so at
  // most 117 blanks can remain.
  EXPECT_LT(blanks, 118u);
}

// A trace file is taken up again only if the new maximum is not below the one stored in it. The
// cases build on each other: 20480 meets a stored 20480, 40960 is larger and goes into the header,
// and 15000 is then below the stored 40960, so the old records go.
TEST_F(TraceFileTest, ReopenReusesOnlyAFittingTraceFile) {
  // A first run leaves a trace file of maximum 20480.
  trSetMaxSize(20480);
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
  trPrintf("a.cpp", 1, "from run one\n");
  trTerm();
  struct Case {
    unsigned long max;
    bool reused;
  };
  const Case cases[] = {{20480, true}, {40960, true}, {15000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    // Has to come before trSetMaxSize: only the first positive size counts until the facility is
    // started again, and each case needs its own.
    trInit();
    trSetMaxSize(static_cast<uint32_t>(c.max));
    ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
    trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
    trPrintf("a.cpp", 2, "next run\n");
    std::string text = vldtest::readFile(path);
    EXPECT_EQ(text.find("from run one\n") != std::string::npos, c.reused);
    // The search starts at the new record to find the current marker. The one left by a closed run
    // reads "end of data - close" and does not match.
    size_t end = text.find("end of data\n\n", text.find("next run"));
    EXPECT_EQ(text.substr(0, 35), header(end, c.max));
    trTerm();
  }
  trInit();
}

TEST_F(TraceFileTest, SmallStoredMaximumAndForeignFilesAreNotReused) {
  // A header with a stored maximum below 10240 is never reused.
  vldtest::writeFile(path, header(60, 8192) + std::string(25, 'x') + "old record\n");
  trSetMaxSize(20480);
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  std::string text = vldtest::readFile(path);
  EXPECT_EQ(text.find("old record"), std::string::npos);
  trTerm();
  trInit();
  // A file that is no trace file, smaller than the maximum, gets a header
  // written over its start.
  std::string foreign(100, 'z');
  vldtest::writeFile(path, foreign);
  trSetMaxSize(20480);
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
  text = vldtest::readFile(path);
  EXPECT_EQ(text.rfind("VELD trace  ", 0), 0u);
  // A header whose next-write offset points past the file is refused too.
  trTerm();
  trInit();
  vldtest::writeFile(path, header(99999, 20480));
  trSetMaxSize(20480);
  ASSERT_EQ(trOpenTraceFile(path.c_str()), 0);
  trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
  trPrintf("a.cpp", 1, "fresh\n");
  text = vldtest::readFile(path);
  // If the offset 99999 were used, the record would land far behind the start. A record not found
  // at all gives npos, which fails this check as well.
  EXPECT_LT(text.find("fresh"), 2000u);
}

// Two kinds of failure are told apart. A name that is too long returns -1 and leaves the current
// output alone; a file that cannot be opened or written still returns 0 from the open, but output
// moves to standard error, all flags are reset and the user gets a message.
TEST_F(TraceFileTest, BadNamesAndFailures) {
  std::string tooLong(81, 'n');
  FILE *before = trGetFile();
  EXPECT_EQ(trOpenTraceFile(tooLong.c_str()), -1);
  EXPECT_EQ(trGetFile(), before);
  ASSERT_EQ(trace.userMessages.size(), 1u);
  EXPECT_NE(trace.userMessages[0].find("too long"), std::string::npos);

  EXPECT_EQ(0, trSetTraceFlags("GENERAL"));
  std::string missing = dir.file("no/such/dir/x.trc");
  EXPECT_EQ(trOpenTraceFile(missing.c_str()), 0);
  EXPECT_EQ(trGetFile(), stderr);
  EXPECT_FALSE(TR_GENERAL);  // all flags reset
  EXPECT_NE(trace.userMessages.back().find("Cannot open trace file " + missing),
            std::string::npos);

  // A write that fails closes the file and falls back to standard error.
  EXPECT_EQ(0, trSetTraceFlags("GENERAL"));
  // On Linux this device can be opened but every write to it fails for lack of space. GENERAL was
  // set again just before, because the failed open above had cleared it and its reset could not be
  // seen otherwise.
  ASSERT_EQ(trOpenTraceFile("/dev/full"), 0);
  trPrintf("a.cpp", 1, "lost\n");
  EXPECT_EQ(trGetFile(), stderr);
  EXPECT_FALSE(TR_GENERAL);
  EXPECT_NE(trace.userMessages.back().find("Cannot write trace file /dev/full"),
            std::string::npos);
}

// The trace file is named by the client's path: a drive letter reaches the
// drive's folder (never a file named after the letter in the current
// folder), and a wrapping file of an earlier run is found again under
// another case of its name.
TEST_F(TraceFileTest, DriveLetterNamesAFileOnThatDrive) {
  vldtest::TestMachine m({"c", "d/Logs"}, {{'C', "c", ""}, {'D', "d", ""}});
  vldtest::ScopedPlatform plat(m.drives);
  // The folder on disk is "Logs", so the name must be matched without regard to case as well as
  // mapped from its drive letter.
  ASSERT_EQ(trOpenTraceFile("D:\\logs\\Trace.out"), 0);
  EXPECT_NE(trGetFile(), stderr);
  trPrintf("a.cpp", 1, "plain line\n");
  trTerm();
  EXPECT_NE(vldtest::readFile(m.tmp.file("d/Logs/Trace.out")).find("plain line\n"),
            std::string::npos);
  // On this platform a backslash is an ordinary character in a file name, so an unmapped name
  // would create a file called exactly this in the current folder.
  EXPECT_NE(access("D:\\logs\\Trace.out", F_OK), 0);

  // The first name creates wrap.trc; the second differs only in case and must reopen that same
  // file, so both runs end up in it and no WRAP.TRC appears beside it.
  for (const char *name : {"d:\\LOGS\\wrap.trc", "D:\\Logs\\WRAP.TRC"}) {
    SCOPED_TRACE(name);
    trInit();
    trSetMaxSize(20480);
    ASSERT_EQ(trOpenTraceFile(name), 0);
    trFlags[TF_TIMESTAMP] = trFlags[TF_PREFIX] = 0;
    trPrintf("a.cpp", 1, "run of %s\n", name);
    trTerm();
  }
  std::string text = vldtest::readFile(m.tmp.file("d/Logs/wrap.trc"));
  EXPECT_NE(text.find("run of d:\\LOGS\\wrap.trc\n"), std::string::npos);
  EXPECT_NE(text.find("run of D:\\Logs\\WRAP.TRC\n"), std::string::npos);
  EXPECT_FALSE(std::ifstream(m.tmp.file("d/Logs/WRAP.TRC")).good());

  // A drive the table does not know opens nothing.
  trInit();
  ASSERT_EQ(trOpenTraceFile("Q:\\trace.out"), 0);
  EXPECT_EQ(trGetFile(), stderr);
  EXPECT_NE(trace.userMessages.back().find("Cannot open trace file Q:\\trace.out"),
            std::string::npos);
  EXPECT_NE(access("Q:\\trace.out", F_OK), 0);
  trInit();
}

struct CallbackLog {
  std::vector<std::pair<int, std::string>> calls;
  int openResult = 0;
};

// Stands in for the console. Kind 0 asks it to open and is answered with openResult, kind 1 brings
// text and kind 2 closes. The text may be null, which is recorded as an empty string. The user
// pointer must be a CallbackLog.
int recordingCallback(int kind, const char *text, void *user) {
  auto *log = static_cast<CallbackLog *>(user);
  log->calls.push_back({kind, text ? text : ""});
  return kind == 0 ? log->openResult : 0;
}

TEST_F(TraceFileTest, ConsoleInAnyCaseUsesTheCallback) {
  CallbackLog log;
  // Declared after log, so it is destroyed first and log outlives the hook that points to it.
  vldtest::ScopedHook console(trSetOutputCallback, recordingCallback, &log);
  ASSERT_EQ(trOpenTraceFile("CoNsOlE"), 0);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls[0].first, 0);
  trFlags[TF_PREFIX] = 1;
  trPrintf("/x/a.cpp", 3, "to the console\n");
  trFlags[TF_PREFIX] = 0;
  // The least there can be is the opening call, the prefix and the text: prefix and text arrive as
  // two separate calls of kind 1.
  ASSERT_GE(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[log.calls.size() - 2], std::make_pair(1, std::string("a.cpp     (   3): ")));
  EXPECT_EQ(log.calls.back(), std::make_pair(1, std::string("to the console\n")));
  trTerm();
  EXPECT_EQ(log.calls.back().first, 2);
  trInit();

  // The console program did not start: output stays on standard error.
  CallbackLog failing;
  failing.openResult = -1;
  vldtest::ScopedHook failingConsole(trSetOutputCallback, recordingCallback, &failing);
  // The failing console is what this case checks.
  static_cast<void>(trOpenTraceFile("console"));
  trPrintf("a.cpp", 4, "not to the console\n");
  // The one call is the refused opening. Nothing later may go to the callback, neither the text
  // nor a close.
  EXPECT_EQ(failing.calls.size(), 1u);
  EXPECT_EQ(trGetFile(), stderr);
}

TEST_F(TraceFileTest, LowerCaseStdoutIsAFileName) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // "stdout" in lower case is a relative file name, so the test moves into its temporary folder to
  // have the file created there. The old folder is restored before the results are checked.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(0, trOpenTraceFile("stdout"));
  FILE *lower = trGetFile();
  EXPECT_EQ(0, trOpenTraceFile("STDOUT"));
  FILE *upper = trGetFile();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(lower, stdout);
  EXPECT_EQ(upper, stdout);
  EXPECT_TRUE(std::ifstream(dir.file("stdout")).good());
}

// ---- Show and instrumentation ----

TEST(TraceShow, FlagListsForTheUser) {
  TraceCapture trace;
  EXPECT_EQ(0, trSetTraceFlags("MEMORY -TIMESTAMP -PREFIX"));
  // The list comes out in two ways: the names for "e" go to standard output, while the heading,
  // and for "g" each entry, go out as user messages. Both places have to be watched.
  testing::internal::CaptureStdout();
  trShowFlags("e");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "          MEMORY\n");
  EXPECT_EQ(trace.userMessages.back(), "Enabled trace flags:\n");
  testing::internal::CaptureStdout();
  trShowFlags("g");
  out = testing::internal::GetCapturedStdout();
  // As the entries themselves are user messages, standard output holds only the spacing, 270
  // characters, and the size does not depend on the flag names.
  EXPECT_EQ(out.size(), 29 * (8 + 1) + 8 + 1u);  // two columns, 59 entries, a final line end
  EXPECT_EQ(trace.userMessages.back(), "UNKNOWN off");  // index 58

  trShowSettings();
  std::string text = trace.traceText();
  EXPECT_NE(text.find("Trace settings:\n\n  MEMORY\n\nTrace output is"), std::string::npos)
      << text;
}

TEST(TraceInstr, ClientSectionsAndSummary) {
  TraceCapture trace;
  trFlags[TF_INSTR_VERBOSE] = 1;
  // The states are passed in ascending order and the summary is expected without a further call.
  // Times vary from run to run, so the patterns fix only their format and the count at the end of
  // each line; a state out of range is reported in the trace.
  for (unsigned s = 0; s <= 5; s++) trInstrClient(s);
  trInstrClient(9);
  std::string text = trace.traceText();
  EXPECT_NE(text.find("Sample                   Current   Difference  Updated Section"),
            std::string::npos);
  EXPECT_NE(text.find("Before Network Send : "), std::string::npos);
  EXPECT_NE(text.find("\n\nFinal Instrumentation statistics\n\nElapsed time: "),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Client          +\d+\.\d{3} +\d+\.\d +2\n)")))
      << text;  // charged by states 1 and 5
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Network Recv    +\d+\.\d{3} +\d+\.\d +1\n)")));
  EXPECT_NE(text.find("wrong state: 9 for trace INSTR_CLIENT\n"), std::string::npos);
}

TEST(TraceInstr, DetailedSectionsAndSummary) {
  TraceCapture trace;
  for (unsigned s : {0u, 1u, 2u, 9u, 10u, 19u}) trInstrClientDetail(s);
  trInstrClientDetail(20);
  std::string text = trace.traceText();
  EXPECT_NE(text.find("Final Detailed Instrumentation statistics"), std::string::npos);
  // Sections 1 to 12 are listed; "Client" (0) is not.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Client Setup  +\d+\.\d{3} +\d+\.\d +1\n)")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(File I/O      +\d+\.\d{3} +\d+\.\d +1\n)")));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Client Cleanup +\d+\.\d{3} +\d+\.\d +1\n)")));
  // A section that was never entered is still listed, with zero time and a count of 0.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Compression   +0\.000 +0\.0 +0\n)")));
  // The run of blanks after "Client" is what a line for section 0 would have; "Client Setup" and
  // "Client Cleanup" do not match it.
  EXPECT_EQ(text.find("Client         "), std::string::npos);
  EXPECT_NE(text.find("wrong state: 20 for trace INSTR_CLIENT_DETAIL\n"), std::string::npos);
}

}  // namespace

// ---- The trace console program ----

namespace {

// Runs body with this process's standard output going to a file, so that
// what a started console program prints can be read back.
class StdoutToFile {
 public:
  // Works on descriptor 1 and not on the stream, because a started program inherits descriptors.
  // The flush comes first so that text still buffered goes to the old output and not into the
  // file.
  explicit StdoutToFile(const std::string &path) {
    std::fflush(stdout);
    saved_ = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  // Flushes while descriptor 1 is still the file, then puts the old output back. A program started
  // in between has its own copy of the descriptor and goes on writing to the file.
  ~StdoutToFile() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  // Duplicate of the original standard output, owned by this object and closed once it is
  // restored.
  int saved_;
};

// The console program writes in its own time, so the file is polled, up to 500 times with 10 ms
// between, about five seconds. The last content is returned whether or not the text came, so that
// the caller's checks can show what was there.
std::string waitForText(const std::string &path, const std::string &text) {
  std::string content;
  for (int i = 0; i < 500; i++) {
    content = vldtest::readFile(path);
    if (content.find(text) != std::string::npos) break;
    usleep(10000);
  }
  return content;
}

TEST(TraceConsole, ConsoleProgramShowsTheTrace) {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  // Copied into a string before PATH is changed, as the pointer from getenv need not stay valid
  // after that. The tools folder goes in front so that the program is found there first.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  vldtest::ScopedEnv path("PATH", std::string(bin) + "/tools:" + oldPath);
  TempDir dir;
  std::string shown = dir.file("console.txt");
  TraceCapture trace;
  // Keeps the real standard error, since opening the console puts the pipe on descriptor 2. It has
  // to be taken before the open, or there would be nothing to go back to.
  int savedErr = dup(2);
  {
    StdoutToFile redirect(shown);
    vldtest::ScopedHook console(trSetOutputCallback, psTraceConsoleSink, nullptr);
    ASSERT_EQ(trOpenTraceFile("Console"), 0);
    trPrintf("a.cpp", 1, "first line to the console\n");
    std::fputs("a line on standard error\n", stderr);  // the pipe is standard error now
    std::fflush(stderr);
    trTerm();  // closes the pipe
    trInit();
  }
  dup2(savedErr, 2);  // the last reference to the pipe goes: the program ends
  close(savedErr);
  // Waits for the text that was written last; once it is there, the lines before it have arrived
  // too.
  std::string text = waitForText(shown, "a line on standard error\n");
  EXPECT_EQ(text.rfind("VELD Trace Started\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("first line to the console\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a line on standard error\n"), std::string::npos) << text;
}

TEST(TraceConsole, MissingConsoleProgramLeavesStandardError) {
  vldtest::ScopedEnv path("PATH", "/nonexistent");
  TraceCapture trace;
  // Here 0 means that the program was not started, unlike the 0 for success that trOpenTraceFile
  // returns.
  EXPECT_EQ(psStartTraceConsole(), 0);
  EXPECT_EQ(psTraceConsoleSink(1, "text", nullptr), -1);  // no pipe
  EXPECT_EQ(psTraceConsoleSink(7, "text", nullptr), -1);
  // Closing with no pipe open counts as success and needs no text, while writing without a pipe
  // and an unknown kind both give -1.
  EXPECT_EQ(psTraceConsoleSink(2, nullptr, nullptr), 0);
}

}  // namespace
