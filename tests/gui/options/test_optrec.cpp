// The options record: conversions from option values, the status table and
// the status pass (sources, file bits, platform and server-forced masking),
// and the compare that decides which option lines the editor writes.

#include "optparse.h"
#include "optrec.h"
#include "procopts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Tests the options record from both ends: how option values become record entries, and how two
// records become option lines. Each test gets a fresh option object, lookup and zeroed record,
// since the framework builds a new fixture per test. A test changes the object's values or
// sources, runs fill to convert them, then lets dcgMarkStatus add the status bytes, which status
// reads back through the status table. The compare tests bypass the object and build their own
// loaded and edited records, using only the lookup through changed.
class OptRec : public ::testing::Test {
 protected:
  // These start as null because TearDown runs even when the ASSERT in SetUp ends it early.
  optionObject *obj = nullptr;
  OptLookup *lookup = nullptr;
  DcgOptionsRecord rec{};

  void SetUp() override {
    obj = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(optSetClientAny(obj), 0);
    lookup = new_OptLookup();
  }
  void TearDown() override {
    delete_OptLookup(lookup);
    delete_optionObject(obj);
  }
  void fill() { dcgRecordFromValues(obj->values, OPT_ENVIRONMENT, &rec); }
  // Walks the table up to its row with id 0. When an id has more than one row, the byte of the
  // first is returned.
  uint8_t status(uint16_t id) {
    for (const DcgStatusRow *row = DcgOptionsStatusTable; row->id != 0; ++row)
      if (row->id == id) return *dcgStatusByte(&rec, *row);
    // A fatal assertion needs a function returning void, so this records the failure and carries
    // on. The 0 returned could pass a masked comparison, but the test has failed by then.
    ADD_FAILURE() << "no status row for " << id;
    return 0;
  }
  // Keeps the texts in the order the compare gave them and drops the committed ids, so comparing
  // the result with a list checks wording, count and order at once.
  std::vector<std::string> changed(const DcgOptionsRecord &edited, const DcgOptionsRecord &loaded) {
    std::vector<std::string> texts;
    for (const DcgOptionLine &line : dcgChangedLines(edited, loaded, lookup)) texts.push_back(line.text);
    return texts;
  }
};

// One conversion: set changes the live option values in place, and check sees the record filled
// from them.
struct ConversionCase {
  const char *name;
  std::function<void(OptionValues &)> set;
  std::function<void(const DcgOptionsRecord &)> check;
};

TEST_F(OptRec, ValuesConvertIntoEntries) {
  // The replace cases fold two fields into one number, choice * 10 + all. Value 4 gives choice 2
  // with all 1, so 21; value 5 is outside the range and gives 0, the same as prompt.
  const ConversionCase cases[] = {
      {"error log never pruned", [](OptionValues &v) { v.errorLogRetDays = 10000; },
       [](const DcgOptionsRecord &r) {
         // 10000 stands for no pruning and is not carried over as a day count.
         EXPECT_EQ(r.errorLogRetention.pruning, 0);
         EXPECT_EQ(r.errorLogRetention.days, 0);
       }},
      {"error log pruned after 0 days", [](OptionValues &v) { v.errorLogRetDays = 0; },
       [](const DcgOptionsRecord &r) {
         // Days are 0 here as well as in the case above, so only the pruning flag tells "prune at
         // once" from "never prune".
         EXPECT_EQ(r.errorLogRetention.pruning, 1);
         EXPECT_EQ(r.errorLogRetention.days, 0);
       }},
      {"schedule log kept 30 days, saved",
       [](OptionValues &v) {
         v.schedLogRetDays = 30;
         v.schedLogDisposition = 'S';
       },
       [](const DcgOptionsRecord &r) {
         EXPECT_EQ(r.schedLogRetention.pruning, 1);
         EXPECT_EQ(r.schedLogRetention.days, 30);
         EXPECT_EQ(r.schedLogRetention.save, 1);
         // The highest day count is one below the 10000 that switches pruning off.
         EXPECT_EQ(r.schedLogRetention.maximumDays, 9999);
       }},
      {"replace prompt", [](OptionValues &v) { v.replace = 1; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.replace.choice * 10 + r.replace.all, 0); }},
      {"replace yes", [](OptionValues &v) { v.replace = 2; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.replace.choice * 10 + r.replace.all, 20); }},
      {"replace no", [](OptionValues &v) { v.replace = 3; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.replace.choice * 10 + r.replace.all, 10); }},
      {"replace all", [](OptionValues &v) { v.replace = 4; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.replace.choice * 10 + r.replace.all, 21); }},
      {"replace out of range", [](OptionValues &v) { v.replace = 5; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.replace.choice * 10 + r.replace.all, 0); }},
      {"TCP/IP over SSL shows as TCP/IP", [](OptionValues &v) { v.commMethod = 13; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.commMethod.selected, 0); }},
      {"NetBIOS is row 3", [](OptionValues &v) { v.commMethod = 8; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.commMethod.selected, 3); }},
      {"transaction limit below a kilobyte", [](OptionValues &v) { v.maxTxnByteLimit = 1023; },
       [](const DcgOptionsRecord &r) {
         // 1023 / 1024 is 0 in whole kilobytes. The conversion does not raise it to the minimum of
         // 300; the limits are only stored beside the value.
         EXPECT_EQ(r.txnByteLimit.value, 0);
         EXPECT_EQ(r.txnByteLimit.minimum, 300);
         EXPECT_EQ(r.txnByteLimit.maximum, 25600);
       }},
      {"TCP buffer in kilobytes", [](OptionValues &v) { v.tcpBuffSize = 32 * 1024 + 1023; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.tcpBuffSize.value, 32); }},
      {"schedule mode prompted", [](OptionValues &v) { v.schedMode = 2; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.schedModePrompted.value, 1); }},
      {"schedule mode polling", [](OptionValues &v) { v.schedMode = 1; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.schedModePrompted.value, 0); }},
      {"tape prompt only for 1", [](OptionValues &v) { v.tapePrompt = 7; },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.tapePrompt.value, 0); }},
      {"formats from 2 count from 1",
       [](OptionValues &v) {
         v.date_format = 5;
         v.time_format = 1;
         v.number_format = 7;
       },
       [](const DcgOptionsRecord &r) {
         // Numbers counted from 1 become indexes counted from 0: 5 gives 4 and 1 gives 0. The 7
         // gives 0 rather than 6, the fallback for a number outside the list.
         EXPECT_EQ(r.dateFormat.value, 4);
         EXPECT_EQ(r.timeFormat.value, 0);
         EXPECT_EQ(r.numberFormat.value, 0);
       }},
      {"known language", [](OptionValues &v) { std::strcpy(v.languageCode, "fra"); },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.languageIndex.value, 2); }},
      {"unknown language", [](OptionValues &v) { std::strcpy(v.languageCode, "xyz"); },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(r.languageIndex.value, 0); }},
      {"IPX address and socket as hex digits",
       [](OptionValues &v) {
         const uint8_t net[4] = {0x01, 0x02, 0xAB, 0xFF};
         const uint8_t node[6] = {0, 0, 0x1B, 0x2C, 0x3D, 0x4E};
         std::memcpy(v.ipxServerNet, net, 4);
         std::memcpy(v.ipxServerNode, node, 6);
         v.ipxServerSock0 = 0x85;
         v.ipxServerSock1 = 0x23;
       },
       [](const DcgOptionsRecord &r) {
         // Four network bytes and six node bytes, two upper-case digits each, make 20 characters.
         // Zero bytes keep both digits, or the later ones would shift.
         EXPECT_STREQ(r.ipxServerAddress.text, "0102ABFF00001B2C3D4E");
         EXPECT_STREQ(r.ipxSocket.text, "8523");
       }},
      {"long texts stop short of their field",
       [](OptionValues &v) { std::memset(v.servqueueName, 'q', sizeof v.servqueueName - 1); },
       [](const DcgOptionsRecord &r) { EXPECT_EQ(std::strlen(r.shmQueueName.text), 31u); }},
      {"node name and its limit",
       [](OptionValues &v) { std::strcpy(v.machineName, "ALPHA"); },
       [](const DcgOptionsRecord &r) {
         EXPECT_STREQ(r.nodeName.text, "ALPHA");
         EXPECT_EQ(r.nodeName.maxLength, 65);
       }},
  };
  for (const ConversionCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The whole value set is copied and put back, so one case cannot leak into the next. An ASSERT
    // inside a check would leave only its lambda, so the restore would still run. The record
    // itself is not cleared: "replace out of range" follows "replace all" and passes only if the
    // conversion overwrites the old 21.
    OptionValues saved = *obj->values;
    c.set(*obj->values);
    fill();
    c.check(rec);
    // Conversion alone does not make the record valid; that flag is set by the status pass.
    EXPECT_EQ(rec.valid, 0);
    *obj->values = saved;
  }
}

TEST_F(OptRec, CommunicationMethodsFollowTheEnvironment) {
  dcgRecordFromValues(obj->values, OPT_ENVIRONMENT, &rec);
  const int onNt[] = {1, 1, 1, 1, 1, 0};  // shared memory is never offered on Windows NT
  for (int i = 0; i < DcgCommMethodRows; ++i) EXPECT_EQ(rec.commMethod.available[i], onNt[i]) << i;
  // The same record is filled again, so the conversion has to withdraw rows 1 to 4 as well as
  // offer row 5. Row 0, TCP/IP, is offered in both environments.
  dcgRecordFromValues(obj->values, 0x800, &rec);
  const int other[] = {1, 0, 0, 0, 0, 1};
  for (int i = 0; i < DcgCommMethodRows; ++i) EXPECT_EQ(rec.commMethod.available[i], other[i]) << i;
}

TEST_F(OptRec, StatusTableNamesEveryEntryInRecordOrder) {
  std::vector<std::string> names;
  // Starting from 0 with a strict comparison means no row may point at the start of the record,
  // and no two rows may share a status byte.
  size_t last = 0;
  size_t rows = 0;
  for (const DcgStatusRow *row = DcgOptionsStatusTable; row->id != 0; ++row, ++rows) {
    EXPECT_GT(row->statusPlace, last) << rows;
    EXPECT_LT(row->statusPlace, sizeof(DcgOptionsRecord));
    last = row->statusPlace;
    names.push_back(optLookupName(lookup, row->id));
  }
  // Fatal, because the indexes below reach up to 52 and would run past a shorter list.
  ASSERT_EQ(names.size(), 53u);
  EXPECT_EQ(names[0], "NODENAME");
  EXPECT_EQ(names[13], "SCHEDMODE");
  EXPECT_EQ(names[23], "COMMMETHOD");
  EXPECT_EQ(names[32], "TCPPORT");
  // Two neighbouring entries of the record belong to the same option name, so a name does not
  // identify a single row.
  EXPECT_EQ(names[48], "LANGUAGE");
  EXPECT_EQ(names[49], "LANGUAGE");
  EXPECT_EQ(names[52], "NUMBERFORMAT");
  // Growing offsets alone would not show that a row points at the right field, so two rows are
  // tied to named entries.
  EXPECT_EQ(DcgOptionsStatusTable[0].statusPlace, offsetof(DcgOptionsRecord, nodeName.status));
  EXPECT_EQ(DcgOptionsStatusTable[32].statusPlace, offsetof(DcgOptionsRecord, tcpPort.status));
}

TEST_F(OptRec, StatusPassMarksSourceFileAndReadOnlyOptions) {
  ASSERT_EQ(optParseOptionLine(obj, "TCPPORT 1600", 1, SRC_FILE), 0);
  fill();
  // The null third argument means that no live options take part, so nothing is forced by the
  // server. The last argument is the mode; 0 leaves these options to the client file.
  dcgMarkStatus(&rec, obj, nullptr, 0);
  EXPECT_EQ(rec.valid, 1);
  // One byte holds both the source and the file the option may be written to. The parsed line
  // makes TCPPORT come from the file, while the untouched option below stays a default.
  EXPECT_EQ(status(367), SRC_FILE | DCG_CLIENT_FILE);
  EXPECT_EQ(status(361), SRC_DEFAULT | DCG_CLIENT_FILE);

  // Mode 1: options the client options file may not hold go to the system file.
  dcgMarkStatus(&rec, obj, nullptr, 1);
  // DCG_EDITABLE covers both file bits, so masking with it drops the source. A result of 0 under
  // this mask means read-only.
  EXPECT_EQ(status(367) & DCG_EDITABLE, DCG_SYSTEM_FILE);   // TCPPORT
  EXPECT_EQ(status(361) & DCG_EDITABLE, DCG_CLIENT_FILE);   // TAPEPROMPT

  // An option the server forces is read-only whatever its source.
  optionObject *live = new_optionObject(ctCLBackup, nullptr);
  ASSERT_NE(live, nullptr);
  // The force bit is added to whatever source is already there. It sits in the live object, while
  // the sources come from obj, which is why TCPPORT still reports SRC_FILE below.
  live->priv->sourceBytes[367] |= SRC_SRVFORCE;
  dcgMarkStatus(&rec, obj, live, 0);
  EXPECT_EQ(status(367) & DCG_EDITABLE, 0);
  EXPECT_EQ(status(367) & DCG_SOURCE_MASK, SRC_FILE);
  // An option next to the forced one keeps its file bit, so the masking is per option.
  EXPECT_EQ(status(368) & DCG_EDITABLE, DCG_CLIENT_FILE);
  delete_optionObject(live);

  // Options of another platform are masked; those of every platform never.
  obj->priv->environment = 0x20;
  // The live object is left out again. TCPPORT was read-only after the previous pass and is
  // expected to be editable now, so each pass must rebuild the bits instead of adding to them.
  dcgMarkStatus(&rec, obj, nullptr, 0);
  EXPECT_EQ(status(366) & DCG_EDITABLE, 0);                 // TCPNODELAY: NT and others
  EXPECT_EQ(status(244) & DCG_EDITABLE, 0);                 // LARGECOMMBUFFERS
  EXPECT_EQ(status(367) & DCG_EDITABLE, DCG_CLIENT_FILE);   // TCPPORT: every platform
  EXPECT_EQ(status(242) & DCG_EDITABLE, DCG_CLIENT_FILE);   // LANGUAGE: shares the bit

  dcgClearStatusBits(&rec, DCG_EDITABLE);
  // The whole byte is compared, to show that clearing the file bits leaves the source intact.
  EXPECT_EQ(status(367), SRC_FILE);
}

// One comparison: edit may change either record, because some cases depend on what was loaded. The
// lines are the exact texts expected, in order.
struct CompareCase {
  const char *name;
  std::function<void(DcgOptionsRecord &edited, DcgOptionsRecord &loaded)> edit;
  std::vector<std::string> lines;
};

TEST_F(OptRec, CompareBuildsTheChangedLinesInWriterOrder) {
  const CompareCase cases[] = {
      {"nothing changed", [](DcgOptionsRecord &, DcgOptionsRecord &) {}, {}},
      {"a number", [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.tcpPort.value = 1600; }, {"TCPPORT 1600"}},
      {"kilobytes stay kilobytes", [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.txnByteLimit.value = 2048; },
       {"TXNBYTELIMIT 2048"}},
      {"an emptied node name",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         // An emptied node name is still written, as the keyword and a blank with no value. The
         // log name in the next case behaves differently and yields no line.
         std::strcpy(l.nodeName.text, "ALPHA");
         e.nodeName.text[0] = 0;
       },
       {"NODENAME "}},
      {"an emptied log name writes nothing",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         std::strcpy(l.errorLogName.text, "C:\\e.log");
         e.errorLogName.text[0] = 0;
       },
       {}},
      {"quoted texts",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) {
         // These texts are written in quotes, while the node name and the TCP/IP address are
         // written bare.
         std::strcpy(e.errorLogName.text, "C:\\my logs\\e.log");
         std::strcpy(e.preScheduleCmd.text, "run me");
       },
       {"ERRORLOGNAME \"C:\\my logs\\e.log\"", "PRESCHEDULECMD \"run me\""}},
      {"retention switched off",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         l.errorLogRetention.pruning = 1;
         e.errorLogRetention.pruning = 0;
       },
       {"ERRORLOGRETENTION N"}},
      {"retention kept and saved",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) {
         // Three fields end up in one line: 30 from days and S from save.
         e.schedLogRetention.pruning = 1;
         e.schedLogRetention.days = 30;
         e.schedLogRetention.save = 1;
       },
       {"SCHEDLOGRETENTION 30 S"}},
      {"compress always needs compression",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.compressAlways.value = 1; }, {}},
      {"compression with compress always",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) {
         // Compress always is written only while compression is on, so the case above, which sets
         // it alone, yields nothing.
         e.compression.value = 1;
         e.compressAlways.value = 1;
       },
       {"COMPRESSION YES", "COMPRESSALWAYS YES"}},
      {"replace all",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) {
         e.replace.choice = 2;
         e.replace.all = 1;
       },
       {"REPLACE ALL"}},
      {"replace back to prompt",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         l.replace.choice = 1;
         e.replace.choice = 0;
       },
       {"REPLACE PROMPT"}},
      {"polling with an unchanged period",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         // Both periods stay at 12, so only the mode is written. In the next case the period alone
         // changes, yet the mode line comes along with it.
         l.schedModePrompted.value = 1;
         e.schedModePrompted.value = 0;
       },
       {"SCHEDMODE POLLING"}},
      {"polling with a new period",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.querySchedPeriod.value = 4; },
       {"QUERYSCHEDPERIOD 4", "SCHEDMODE POLLING"}},
      {"prompted writes its address every time",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         // The mode and address are equal in both records and only the port differs, 1501 + 1 =
         // 1502. That one change brings out the whole prompted group, including the unchanged
         // address.
         l.schedModePrompted.value = e.schedModePrompted.value = 1;
         std::strcpy(l.tcpClientAddress.text, "10.0.0.9");
         std::strcpy(e.tcpClientAddress.text, "10.0.0.9");
         e.tcpClientPort.value = l.tcpClientPort.value + 1;
       },
       {"TCPCLIENTADDRESS 10.0.0.9", "TCPCLIENTPORT 1502", "SCHEDMODE PROMPTED"}},
      {"a method outside the table", [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.commMethod.selected = 9; },
       {"COMMMETHOD TCPIP"}},
      {"a method of the table", [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.commMethod.selected = 3; },
       {"COMMMETHOD NETBIOS"}},
      {"IPX socket", [](DcgOptionsRecord &e, DcgOptionsRecord &) { std::strcpy(e.ipxSocket.text, "8523"); },
       {"IPXSOCKET 8523"}},
      {"languages by word",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) { e.languageIndex.value = 2; }, {"LANGUAGE french"}},
      {"an unknown language index",
       [](DcgOptionsRecord &e, DcgOptionsRecord &l) {
         // Index 42 is outside the language list and is written as ameng instead of being dropped.
         l.languageIndex.value = 1;
         e.languageIndex.value = 42;
       },
       {"LANGUAGE ameng"}},
      {"formats count from 1",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) {
         // Indexes go back to numbers counted from 1: 2 becomes 3 and 5 becomes 6. The 9 is
         // outside the time formats and falls back to 1.
         e.dateFormat.value = 2;
         e.timeFormat.value = 9;
         e.numberFormat.value = 5;
       },
       {"DATEFORMAT 3", "TIMEFORMAT 1", "NUMBERFORMAT 6"}},
      {"writer order, not record order",
       [](DcgOptionsRecord &e, DcgOptionsRecord &) {
         // The fields are set in an order unlike the expected one, so the sequence of lines can
         // only come from the compare.
         e.tcpPort.value = 1600;
         std::strcpy(e.books.text, "C:\\help");
         e.tapePrompt.value = 1;
         std::strcpy(e.nodeName.text, "BETA");
       },
       {"NODENAME BETA", "TAPEPROMPT YES", "BOOKS \"C:\\help\"", "TCPPORT 1600"}},
  };
  for (const CompareCase &c : cases) {
    SCOPED_TRACE(c.name);
    DcgOptionsRecord loaded{};
    // Nonzero starting values give the cases something to differ from. The rest stays 0, which
    // means polling for the schedule mode and row 0 for the method.
    loaded.tcpPort.value = 1500;
    loaded.tcpClientPort.value = 1501;
    loaded.querySchedPeriod.value = 12;
    // Copied before the edit runs, so a change the edit makes to loaded alone also counts as a
    // difference.
    DcgOptionsRecord edited = loaded;
    c.edit(edited, loaded);
    EXPECT_EQ(changed(edited, loaded), c.lines);
  }
}

TEST_F(OptRec, CommittedOptionsCompareEqualAfterwards) {
  DcgOptionsRecord loaded{};
  // Going from prompted to polling with a new period makes the compare write a schedule group of
  // two lines, followed by TCPPORT.
  loaded.schedModePrompted.value = 1;
  DcgOptionsRecord edited = loaded;
  edited.tcpPort.value = 1600;
  edited.schedModePrompted.value = 0;
  edited.querySchedPeriod.value = 4;
  // Differs from the loaded 0 on purpose. The compare after the commit must ignore it, and the
  // commit must not copy it.
  edited.tcpPort.status = 0x21;
  const std::vector<DcgOptionLine> lines = dcgChangedLines(edited, loaded, lookup);
  ASSERT_EQ(lines.size(), 3u);
  // The schedule group completes with its last line.
  EXPECT_TRUE(lines[0].committed.empty());
  // The first line of the group commits nothing and the second commits all four ids. If writing
  // stops between them, the group still differs and is produced again by the next compare.
  EXPECT_EQ(lines[1].committed.size(), 4u);
  for (const DcgOptionLine &line : lines)
    for (uint16_t id : line.committed) dcgCommitOption(loaded, edited, id);
  EXPECT_TRUE(dcgChangedLines(edited, loaded, lookup).empty());
  EXPECT_EQ(loaded.tcpPort.value, 1600);
  EXPECT_EQ(loaded.tcpPort.status, 0);  // status bytes stay the editor's
}

}  // namespace
