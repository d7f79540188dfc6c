// Option parsing: every value type of the standard handler and the own
// handlers from a table of option lines, the checks of environment, file
// kind and client type, the source bits, and the refusal of values that do
// not fit their field.

#include "optparse.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Parses single option lines and checks the value, the source bits and the return code. parse()
// sets the valid mode, which stands for the kind of file the line comes from, and then hands the
// line to optParseOptionLine; v() and source() read the results from the same object. The object
// keeps its values between lines, so a test can build on earlier lines, while the value table
// takes a new object for each row.
class OptParse : public ::testing::Test {
 protected:
  // The drives differ in what DOMAIN can make of them: C is fixed, N is connected to a share, M
  // remembers a share but has no medium, R is removable, and U is a network drive without a share
  // name.
  vldtest::ScopedPlatform plat{"C=/,kind=fixed;M=/tmp,kind=remote,remote=\\\\FILER\\OLD,medium=no;"
                               "N=/tmp,kind=remote,remote=\\\\FILER\\PUB;R=/tmp,kind=removable;"
                               "U=/tmp,kind=remote"};
  optionObject *obj = nullptr;
  void SetUp() override {
    obj = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj, nullptr);
  }
  void TearDown() override { delete_optionObject(obj); }
  // Sets the mode on each call because it stays in the object; a line would otherwise be checked
  // against the mode of the line before. With store 0 the line is checked but its value is not
  // kept.
  int parse(const std::string &line, uint32_t mode = VALID_COMBINED, uint8_t src = SRC_FILE, int store = 1) {
    EXPECT_EQ(optSetValidMode(obj, mode), 0);
    return optParseOptionLine(obj, line.c_str(), store, src);
  }
  OptionValues *v() { return obj->values; }
  uint8_t source(int id) {
    uint8_t s = 0xEE;
    EXPECT_EQ(optGetSource(obj, id, &s), 1);
    return s;
  }
};

// One option line with its expected return code. A null check leaves only the code to be compared,
// as in the rows that are refused.
struct Case {
  const char *line;
  int rc;
  std::function<bool(const OptionValues *)> check;
};

// Holds the limits, units and keywords of the options in one table. A new option or a changed
// range belongs here, with a row on each side of its limit.
TEST_F(OptParse, ValuesFromATableOfLines) {
  // Sizes given in kilobytes are stored in bytes and must fit their field. TXNBYTELIMIT 2048
  // becomes 2048 * 1024 = 2097152. TCPBUFFSIZE 31 becomes 31744, but 512 gives 524287, one less
  // than the product. MINMIGFILESIZE 4194303 gives 4294966272, while 4194304 would give 2^32,
  // which no 32-bit field holds. The number is also checked before it is narrowed: 4294968796 is
  // 2^32 + 1500 and would pass as port 1500 if its upper bits were dropped.
  const Case cases[] = {
      {"TCPPORT 1500", 0, [](auto *v) { return v->tcpPortNum == 1500; }},
      {"TCPPORT 32767", 0, [](auto *v) { return v->tcpPortNum == 32767; }},
      {"TCPP 2000", 0, [](auto *v) { return v->tcpPortNum == 2000; }},
      {"TCPPORT 999", 400, nullptr},
      {"TCPPORT -1500", 400, nullptr},
      {"TCPPORT 15x", 400, nullptr},
      {"TCPPORT", 400, nullptr},
      {"TCPPORT 4294968796", 400, nullptr},  // would wrap into range
      {"TCPPORT 99999999999999999999999", 400, nullptr},
      {"MAXCMDRETRIES 70000", 400, nullptr},
      {"MAXCMDRETRIES 9999", 0, [](auto *v) { return v->maxCmdRetries == 9999; }},
      {"COMMRESTARTINTERVAL 70000", 400, nullptr},
      {"COMMRESTARTINTERVAL 65535", 0, [](auto *v) { return v->commRestartInterval == 65535; }},
      {"TXNBYTELIMIT 2048", 0, [](auto *v) { return v->maxTxnByteLimit == 2097152; }},
      {"TXNBYTELIMIT 299", 400, nullptr},
      {"TCPBUFFSIZE 512", 0, [](auto *v) { return v->tcpBuffSize == 524287; }},
      {"TCPBUFFSIZE 31", 0, [](auto *v) { return v->tcpBuffSize == 31744; }},
      {"TCPBUFFSIZE 513", 400, nullptr},
      {"TCPBUFFSIZE 0", 400, nullptr},
      {"TCPWINDOWSIZE 2048", 0, [](auto *v) { return v->tcpWindowSize == 2097152; }},
      {"CONFIRMFILESIZE 0", 0, [](auto *v) { return v->comfirmFileSize == 1024; }},
      {"CONFIRMFILESIZE 3000000", 400, nullptr},  // (n + 1) * 1024 does not fit
      {"CONFIRMBTWDATAVERB 12", 0, [](auto *v) { return v->confirmBtwDataVerb == 12; }},
      {"CONFIRMBTWDATAVERB 70000", 400, nullptr},
      {"ENDTXNWAIT 5", 0, [](auto *v) { return v->endTxnWait == 5; }},
      {"MINMIGFILESIZE 4194303", 0, [](auto *v) { return v->minMigFileSize == 4294966272u; }},
      {"MINMIGFILESIZE 4194304", 400, nullptr},
      {"TRACEMAX 0", 0, [](auto *v) { return v->maxTraceLength == 0; }},
      {"TRACEMAX 5", 400, nullptr},
      {"TRACEMAX 100", 0, [](auto *v) { return v->maxTraceLength == 102400; }},
      {"REPLACE ALL", 0, [](auto *v) { return v->replace == 4; }},
      {"REPLACE YES", 0, [](auto *v) { return v->replace == 2; }},
      {"REPLACE no", 0, [](auto *v) { return v->replace == 3; }},
      {"REPLACE Prompt", 0, [](auto *v) { return v->replace == 1; }},
      {"REPLACE maybe", 400, nullptr},
      {"COMPRESSION yes", 0, [](auto *v) { return v->compression == 1; }},
      {"COMPRESSION oui", 0, [](auto *v) { return v->compression == 1; }},
      {"COMPRESSION perhaps", 400, nullptr},
      {"SUBDIR yes", 0, [](auto *v) { return v->subdir == 1; }},
      {"SUBDIR n", 0, [](auto *v) { return v->subdir == 2; }},
      {"COMMMETHOD TCP", 0, [](auto *v) { return v->commMethod == 1 && v->tcpOverSLIP == 0; }},
      {"COMMMETHOD SLIP", 0, [](auto *v) { return v->commMethod == 1 && v->tcpOverSLIP == 1; }},
      {"COMMMETHOD namedp", 0, [](auto *v) { return v->commMethod == 9; }},
      {"COMMMETHOD NETB", 0, [](auto *v) { return v->commMethod == 8; }},
      {"COMMMETHOD SNALU6.2", 0, [](auto *v) { return v->commMethod == 6; }},
      {"COMMMETHOD IPX", 0, [](auto *v) { return v->commMethod == 7; }},
      {"COMMMETHOD SHAREDMEM", 400, nullptr},
      {"COMMMETHOD TC", 400, nullptr},
      {"QUIET", 0, [](auto *v) { return v->msgMode == 0; }},
      {"VERBOSE", 0, [](auto *v) { return v->msgMode == 4; }},
      {"SCHEDCOMPLETEACTION Q", 0, [](auto *v) { return v->schedCompleteAction == 1; }},
      {"SCHEDCOMPLETEACTION shut", 0, [](auto *v) { return v->schedCompleteAction == 2; }},
      {"SCHEDCOMPLETEACTION SHU", 400, nullptr},
      {"SCHEDCOMPLETEACTION", 400, nullptr},
      {"SCHEDMODE PR", 0, [](auto *v) { return v->schedMode == 2; }},
      {"SCHEDMODE P", 400, nullptr},
      {"SERVERNAME srv1", 0, [](auto *v) { return std::strcmp(v->serverName, "SRV1") == 0; }},
      {"SERVERNAME", 400, nullptr},
      {"TPNAME MixedCase", 0, [](auto *v) { return std::strcmp(v->TP_name, "MixedCase") == 0; }},
      {"SYMBOLICDESTINATION ab", 0, [](auto *v) { return std::strcmp(v->sym_dest_name, "ab      ") == 0; }},
      {"CPICMODENAME ABCDEFGHI", 400, nullptr},
      {"PASSWORDDIR \"C:\\Pass Dir\"", 0, [](auto *v) { return std::strcmp(v->vd_pw, "C:\\Pass Dir") == 0; }},
      {"PASSWORDDIR \"C:\\Pass", 402, nullptr},
      {"SCHEDLOGNAME ''", 400, nullptr},
      {"PRESCHEDULECMD \"\"", 0,
       [](auto *v) { return v->blockCmd == 1 && v->preScheduleCmd[0] == 0 && v->waitforPreCmd == 1; }},
      {"PRENSCHEDULECMD 'run it'", 0,
       [](auto *v) { return std::strcmp(v->preNScheduleCmd, "run it") == 0 && v->waitforPreCmd == 0; }},
      {"POSTSCHEDULECMD go", 0, [](auto *v) { return v->waitforPostCmd == 1; }},
      {"REGBACKUPDIR 'C:\\Reg Dir'", 0, [](auto *v) { return v->regBackupRootDir && std::strcmp(v->regBackupRootDir, "C:\\Reg Dir") == 0; }},
      {"DIRMC mgmt01  ", 0, [](auto *v) { return v->dirMC.mcName && std::strcmp(v->dirMC.mcName, "MGMT01") == 0; }},
      {"DIRMC", 0, [](auto *v) { return v->dirMC.mcName == nullptr; }},
      {"INCLEXCL c:\\incl.txt", 0, [](auto *v) { return v->inclExcl && std::strcmp(v->inclExcl, "c:\\incl.txt") == 0; }},
      {"DATEFORMAT 3", 0, [](auto *v) { return v->date_format == 3; }},
      {"DATEFORMAT 6", 400, nullptr},
      {"DATEFORMAT x", 400, nullptr},
      {"TIMEFORMAT 4", 0, [](auto *v) { return v->time_format == 4; }},
      {"NUMBERFORMAT 0", 400, nullptr},
      {"NUMBERFORMAT 5", 0, [](auto *v) { return v->number_format == 5; }},
      {"IPXSERVERADDRESS 0123456789abcdefABCD", 0,
       [](auto *v) {
         // Twenty hex digits fill ten bytes: the first eight, 01234567, go to the network part and
         // the other twelve to the node, which begins with 0x89 and ends with 0xCD. Digits of
         // either case are accepted.
         return v->ipxServerNet[0] == 0x01 && v->ipxServerNet[3] == 0x67 && v->ipxServerNode[0] == 0x89 &&
                v->ipxServerNode[5] == 0xCD;
       }},
      {"IPXSERVERADDRESS 0123", 400, nullptr},
      {"IPXSERVERADDRESS 0123456789abcdefABCG", 400, nullptr},
      {"IPXSOCKET 8523", 0, [](auto *v) { return v->ipxServerSock0 == 0x85 && v->ipxServerSock1 == 0x23; }},
      {"PASSWORDACCESS g", 0, [](auto *v) { return v->passwordAccess == 1; }},
      {"PASSWORDACCESS x", 400, nullptr},
      {"GUIFILESYSINFO LOCAL", 0, [](auto *v) { return v->guiStatistics == 1; }},
      {"ERRORLOGRETENTION 30 S", 0, [](auto *v) { return v->errorLogRetDays == 30 && v->errorLogDisposition == 'S'; }},
      {"ERRORLOGRETENTION 30,s", 0, [](auto *v) { return v->errorLogRetDays == 30 && v->errorLogDisposition == 'S'; }},
      {"SCHEDLOGRETENTION 7 D", 0, [](auto *v) { return v->schedLogRetDays == 7 && v->schedLogDisposition == 'D'; }},
      {"ERRORLOGRETENTION N", 0, [](auto *v) { return v->errorLogRetDays == 10000; }},
      {"ERRORLOGRETENTION 10000", 400, nullptr},
      {"ERRORLOGRETENTION yes", 400, nullptr},
      {"ERRORLOGRETENTION -3", 400, nullptr},
      {"SCHEDRUNS N", 0, [](auto *v) { return v->scheduledRuns == 10000; }},
      {"SCHEDRUNS 12", 0, [](auto *v) { return v->scheduledRuns == 12; }},
      {"SCHEDRUNS -5", 400, nullptr},
      {"SCHEDRUNS 10000", 400, nullptr},
      {"LANGUAGE German", 0,
       [](auto *v) { return std::strcmp(v->languageCode, "deu") == 0 && std::strcmp(v->language, "vdcdeu.txt") == 0; }},
      {"LANGUAGE klingon", 400, nullptr},
      {"REVOKEREMOTEACCESS access", 0, [](auto *v) { return v->remoteAccessMask == 0xFFFF; }},  // DIAGENT only
      {"AUTOMOUNT /x /y", 0, nullptr},
      {"VIEWERBUFFSIZE 1", 0, [](auto *v) { return v->ViewerBufferSize == 8192; }},
      {"DTESPEED 1", 0, [](auto *v) { return v->dteSpeed == 19200; }},
      {"ERRORPROG relative", 0, [](auto *v) { return v->errorprog[0] == 0; }},  // other client types only
      {"NOSUCHOPTION 1", 109, nullptr},
      {"OPTFILE x.opt", 292, nullptr},
      {"ARCHMC X", 400, nullptr},
      {"DETAIL", 400, nullptr},
      {"", 400, nullptr},
      {"NODENAME NODE1", 0, [](auto *v) { return std::strcmp(v->machineName, "NODE1") == 0; }},
      {"NODENAME bad*name", 407, nullptr},
      {"NODENAME bad#name", 407, nullptr},
      {"NODENAME", 400, nullptr},
      {"CLIENTUSE x", 0, [](auto *v) { return std::strcmp(v->client_use, "X") == 0; }},
  };
  // Some rows return 0 and change nothing: ERRORPROG and REVOKEREMOTEACCESS belong to other client
  // types, so their lines are accepted and ignored. For the retention options and SCHEDRUNS, the
  // word N is stored as 10000, which is why the number 10000 itself is refused. Keywords have a
  // shortest form: PR is accepted for SCHEDMODE and P is not, SHUT for SCHEDCOMPLETEACTION and SHU
  // is not.
  for (const Case &c : cases) {
    optionObject *fresh = new_optionObject(ctCLBackup, nullptr);
    // Puts the row's object where parse() and v() look for it, so no value from an earlier row can
    // satisfy this row's check.
    std::swap(fresh, obj);
    EXPECT_EQ(parse(c.line), c.rc) << c.line;
    // Runs for accepted rows that name an expected value; an empty function counts as false here.
    if (c.check) {
      EXPECT_TRUE(c.check(v())) << c.line;
    }
    std::swap(fresh, obj);
    delete_optionObject(fresh);
  }
}

TEST_F(OptParse, DomainTurnsDrivesIntoUncNames) {
  // Blanks and commas both separate names. Entries are added at the end, so the list keeps the
  // order of the line, unlike the include/exclude lists, where the newest comes first.
  EXPECT_EQ(parse("DOMAIN c: \\\\server\\share,N:"), 0);
  DomainEntry *d = v()->domainList;
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "\\\\testpc\\c$");
  ASSERT_NE(d->next, nullptr);
  EXPECT_STREQ(d->next->name, "\\\\server\\share");
  ASSERT_NE(d->next->next, nullptr);
  // A network drive takes the name its file space registers under.
  char fsName[PS_UNC_NAME_SIZE];
  optionObject *previous = optGetCurrentObj();
  // GetUniversalName takes no option object, so obj is made the current one for the call. The
  // previous one is put back at once, since obj is deleted in TearDown.
  optSetCurrentObj(obj);
  const int found = GetUniversalName(fsName, "N:", PS_UNC_CONNECTED, sizeof fsName);
  optSetCurrentObj(previous);
  ASSERT_EQ(found, 1);
  EXPECT_STREQ(d->next->next->name, fsName);
  EXPECT_STREQ(d->next->next->name, "\\\\filer\\pub");
  EXPECT_EQ(d->next->next->next, nullptr);
  // The same name twice stays one entry; a removable drive is upper-cased.
  EXPECT_EQ(parse("DOMAIN C: r:"), 0);
  int count = 0;
  for (DomainEntry *e = v()->domainList; e; e = e->next) ++count;
  EXPECT_EQ(count, 4);
  // A remembered connection still names its share; a network drive without
  // one is upper-cased like any other drive.
  EXPECT_EQ(parse("DOMAIN m: u:"), 0);
  std::vector<std::string> names;
  for (DomainEntry *e = v()->domainList; e; e = e->next) names.push_back(e->name);
  // The list is now the three names of the first line, R:, and the two added here, so the new ones
  // are at index 4 and 5.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[4], "\\\\filer\\old");
  EXPECT_EQ(names[5], "U:");
  // A drive must stand alone: a folder behind it is refused, and so is a word that is neither a
  // drive nor a share. An open quote has its own code, 402.
  EXPECT_EQ(parse("DOMAIN C:\\DIR"), 400);
  EXPECT_EQ(parse("DOMAIN XYZ"), 400);
  EXPECT_EQ(parse("DOMAIN \"C:"), 402);
}

TEST_F(OptParse, AllLocalExpandsThroughTheFileSpaceTable) {
  {
    // The walker reports two names. The single | runs both calls whatever the first returns, where
    // || could skip the second.
    vldtest::ScopedHook walker(optSetLocalFsWalker, [](optionObject *o, OptLocalFsAdd add) {
      return add(o, "\\\\testpc\\c$") | add(o, "\\\\testpc\\d$");
    });
    EXPECT_EQ(parse("DOMAIN all-local"), 0);
    ASSERT_NE(v()->domainList, nullptr);
    EXPECT_STREQ(v()->domainList->name, "\\\\testpc\\c$");
    ASSERT_NE(v()->domainList->next, nullptr);
    EXPECT_STREQ(v()->domainList->next->name, "\\\\testpc\\d$");
    // The request for all local file systems has been carried out during the parse, so no
    // expansion is left pending.
    EXPECT_EQ(obj->priv->GetAllLocal, 0);
  }
  // Checking only marks the expansion as pending.
  EXPECT_EQ(parse("DOMAIN ALL-LOCAL", VALID_COMBINED, SRC_FILE, 0), 0);
  EXPECT_EQ(obj->priv->GetAllLocal, 1);
}

TEST_F(OptParse, FileKindEnvironmentAndClientType) {
  // The same option can be right in one kind of file and wrong in another. VALID_USER takes
  // BACKUPREGISTRY but not COMMMETHOD or INCLUDE, VALID_SYSTEM takes TCPPORT, and VALID_INCLEXCL
  // takes EXCLUDE but not TCPPORT. The refusals give 400, the code of a bad value, not 109 for an
  // unknown option.
  EXPECT_EQ(parse("BACKUPREGISTRY no", VALID_USER), 0);
  EXPECT_EQ(v()->bBackupReg, 0);
  EXPECT_EQ(parse("COMMMETHOD TCPIP", VALID_USER), 400);
  EXPECT_EQ(parse("TCPPORT 1600", VALID_SYSTEM), 0);
  EXPECT_EQ(parse("INCLUDE C:\\X", VALID_USER), 400);
  EXPECT_EQ(parse("TCPPORT 1600", VALID_INCLEXCL), 400);
  EXPECT_EQ(parse("EXCLUDE C:\\X", VALID_INCLEXCL), 0);
  // Not for this environment: accepted and ignored, the value unchecked.
  EXPECT_EQ(parse("NWPWFILE garbage"), 0);
  // Not for this client type: likewise.
  EXPECT_EQ(parse("HTTPPORT garbage"), 0);
  // The port still has its default, so the ignored line did not reach the field.
  EXPECT_EQ(v()->httpPort, 1581);
  // The programming-interface client takes FASTQUERYBACKUP only from the command parser.
  EXPECT_EQ(optSetClientType(obj, ctCLAPI), 0);
  EXPECT_EQ(parse("FASTQUERYBACKUP yes"), 400);
}

TEST_F(OptParse, SourcesAccumulateAndCheckingStoresNothing) {
  EXPECT_EQ(source(OPT_TCPPORT), SRC_DEFAULT);
  // A checked line leaves no trace: the port stays at its default 1500 and the source stays
  // SRC_DEFAULT.
  EXPECT_EQ(parse("TCPPORT 1600", VALID_COMBINED, SRC_FILE, 0), 0);
  EXPECT_EQ(v()->tcpPortNum, 1500);
  EXPECT_EQ(source(OPT_TCPPORT), SRC_DEFAULT);
  EXPECT_EQ(parse("TCPPORT 1600", VALID_COMBINED, SRC_FILE), 0);
  EXPECT_EQ(parse("TCPPORT 1700", VALID_COMBINED, SRC_APPL), 0);
  EXPECT_EQ(v()->tcpPortNum, 1700);
  EXPECT_EQ(source(OPT_TCPPORT), SRC_FILE | SRC_APPL);
  // The refused value must not add SRC_EDITOR to the source bits, or the option would seem to come
  // from a place that never set it.
  EXPECT_EQ(parse("TCPPORT 1", VALID_COMBINED, SRC_EDITOR), 400);
  EXPECT_EQ(source(OPT_TCPPORT), SRC_FILE | SRC_APPL);
  uint8_t out;
  // The return value 0 reports an unknown id or a missing object; a known id gives 1, even when
  // the option still has its default.
  EXPECT_EQ(optGetSource(obj, 999, &out), 0);
  EXPECT_EQ(optGetSource(nullptr, 1, &out), 0);
}

TEST_F(OptParse, ServerLinesTakeAnyClientAndFileKind) {
  EXPECT_EQ(optSetValidMode(obj, VALID_USER), 0);
  // The same two options behave differently through parse(): ERRORPROG is ignored for this client
  // type, and COMMMETHOD is refused in VALID_USER. Here both are stored.
  EXPECT_EQ(optParseLineAnyClient(obj, "ERRORPROG /bin/notify", 1, SRC_SERVER), 0);
  EXPECT_STREQ(v()->errorprog, "/bin/notify");
  EXPECT_EQ(optParseLineAnyClient(obj, "COMMMETHOD NETBIOS", 1, SRC_SERVER), 0);
  EXPECT_EQ(v()->commMethod, 8);
  uint32_t mode;
  // The wider mode and client type must not outlast the call, or later lines from a user file
  // would pass checks they should fail.
  EXPECT_EQ(optGetValidMode(obj, &mode), 0);
  EXPECT_EQ(mode, VALID_USER);
  EXPECT_EQ(obj->priv->clientType, CLIENT_BACKUP);
}

TEST_F(OptParse, NodeNamesInUserAndSystemFiles) {
  // No file has been read in this test, so the computer's name that VIRTUALNODENAME is compared
  // with is set by hand.
  std::strcpy(v()->machineName, "TESTPC");
  EXPECT_EQ(parse("NODENAME other", VALID_USER), 400);  // not a user-file option
  EXPECT_EQ(parse("VIRTUALNODENAME testpc", VALID_USER), 408);
  // The flag is set even though the line was refused with 408.
  EXPECT_EQ(v()->virtualMachine, 1);
  EXPECT_EQ(parse("VIRTUALNODENAME other", VALID_USER), 0);
  EXPECT_STREQ(v()->machineName, "OTHER");
  // A system file does not replace a node name a user file gave.
  EXPECT_EQ(parse("NODENAME sysname", VALID_SYSTEM), 0);
  EXPECT_STREQ(v()->machineName, "OTHER");
  // With a virtual node, GENERATE means prompt.
  EXPECT_EQ(parse("PASSWORDACCESS generate"), 0);
  EXPECT_EQ(v()->passwordAccess, 0);
}

TEST_F(OptParse, OverlongValuesAreRefusedWhole) {
  std::string longValue(1100, 'A');
  EXPECT_EQ(parse("SERVERNAME " + longValue), 400);
  EXPECT_EQ(parse("DIRMC " + longValue), 400);
  // The value is refused before it is stored; a shortened class name would be a different class.
  EXPECT_EQ(v()->dirMC.mcName, nullptr);
}

TEST_F(OptParse, RemoteAccessForTheAgent) {
  // For other client types the option is ignored and the mask stays 0xFFFF, as its row in the
  // table shows, so the agent type has to be set first.
  ASSERT_EQ(optSetClientType(obj, ctDIAgent), 0);
  EXPECT_EQ(parse("REVOKEREMOTEACCESS access,policy"), 0);
  // Naming access clears the lowest bit, from 0xFFFF to 0xFFFE. The word none on the next line
  // sets the mask back to 0xFFFF, so each line replaces the earlier choice. An unknown word or a
  // missing value is refused.
  EXPECT_EQ(v()->remoteAccessMask, 0xFFFE);
  EXPECT_EQ(parse("REVOKEREMOTEACCESS none"), 0);
  EXPECT_EQ(v()->remoteAccessMask, 0xFFFF);
  EXPECT_EQ(parse("REVOKEREMOTEACCESS other"), 400);
  EXPECT_EQ(parse("REVOKEREMOTEACCESS"), 400);
}

TEST_F(OptParse, InvalidCharacters) {
  EXPECT_EQ(optHasInvalidChars(obj, "NODE-1_X.Y"), 0);
  // The result is 1 when a character is not allowed. A blank is allowed, but a tab and other
  // control characters are not.
  EXPECT_EQ(optHasInvalidChars(obj, "A B"), 0);
  EXPECT_EQ(optHasInvalidChars(obj, "A*B"), 1);
  EXPECT_EQ(optHasInvalidChars(obj, "A#B"), 1);
  EXPECT_EQ(optHasInvalidChars(obj, "A\tB"), 1);
  EXPECT_EQ(optHasInvalidChars(obj, "A\x01"), 1);
}

// Needs no fixture, since no option object is involved. A null object must be answered with 109
// before the text or the id is used. The text is held in writable arrays because the calls take it
// as separate buffers for the rest of the line and the option's name.
TEST(OptParseArgs, NullObjectsAndUnknownIds) {
  char rest[] = "1500";
  char name[1024] = "TCPPORT";
  EXPECT_EQ(optParseOption(nullptr, rest, name, 0, 1, SRC_FILE), 109);
  EXPECT_EQ(optSetOption(nullptr, rest, name, 0, 1, SRC_FILE, 367), 109);
  EXPECT_EQ(optParseLineAnyClient(nullptr, "TCPPORT 1", 1, SRC_SERVER), 109);
}

} // namespace
