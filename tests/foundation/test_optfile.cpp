// Options files: the user, system and include/exclude files, their line
// loop and stanzas, the error record of every failing line (return code,
// file, line number, first word), values applied before a failing line, the
// environment variables that locate the files, and option precedence.

#include "optfile.h"
#include "optinclex.h"
#include "optparse.h"
#include "procopts.h"
#include "testsupport.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Runs options files through optReadOptionFile and checks what reached the option object and the
// error record. Each test starts with a new object and record: write() creates a file and returns
// its client path, read() clears the record and reads that path, and the test then compares the
// return code, err and the values behind v(). Reading stops at the first failing line, so values
// set before it stay and later lines have no effect.
class OptFile : public ::testing::Test {
 protected:
  vldtest::ScopedPlatform plat;
  // SetUp unsets these three variables after the members are constructed, so a test starts with
  // them absent, not merely empty, and sets the ones it needs.
  vldtest::ScopedEnv noConfig{"VLD_CONFIG", ""};
  vldtest::ScopedEnv noDir{"VLD_DIR", ""};
  vldtest::ScopedEnv noLog{"VLD_LOG", ""};
  optionObject *obj = nullptr;
  OptErrRec *err = nullptr;

  // A failed assertion here keeps the test body from running, but gtest still calls TearDown,
  // which then receives whatever pointers were set, null included.
  void SetUp() override {
    unsetenv("VLD_CONFIG");
    unsetenv("VLD_DIR");
    unsetenv("VLD_LOG");
    obj = new_optionObject(ctCLBackup, nullptr);
    err = new_OptErrRec();
    ASSERT_NE(obj, nullptr);
    ASSERT_NE(err, nullptr);
  }
  void TearDown() override {
    delete_OptErrRec(err);
    delete_optionObject(obj);
  }
  // Writes a file in the test folder and returns its name in the client's view.
  std::string write(const std::string &name, const std::string &content) {
    std::string host = plat.dir().file(name);
    vldtest::writeFile(host, content);
    return *platToClientPath(host);
  }
  // Names a file without creating it, which the missing-file checks rely on. With an empty name it
  // gives the test folder itself, the argument for SetCurrentDirectoryA.
  std::string clientName(const std::string &name) { return *platToClientPath(plat.dir().file(name)); }
  // Clears the record first, so that err describes this read alone when a test reads several
  // times. The source passed is SRC_NONE_GIVEN; options taken from a user file are marked SRC_FILE
  // all the same.
  int read(int kind, const std::string &path) {
    optErrReset(err);
    return optReadOptionFile(obj, kind, path.c_str(), SRC_NONE_GIVEN, err);
  }
  OptionValues *v() { return obj->values; }
  uint8_t source(int id) {
    uint8_t s = 0;
    EXPECT_EQ(optGetSource(obj, id, &s), 1);
    return s;
  }
};

TEST_F(OptFile, UserFileAppliesItsLinesWithFileSource) {
  std::string path = write("vld.opt",
                           "* a comment line\n"
                           "TCPPORT 1600\n"
                           "\n"
                           "   \n"
                           "compression yes\r\n"
                           "servern srv2\n"
                           "TRACEMAX 20\n");
  // The lines cover a comment, an empty line, a line of blanks, a CRLF ending, lower-case words
  // and the short option name servern; none of them may make the read fail.
  EXPECT_EQ(read(OPT_FILE_USER, path), 0);
  EXPECT_EQ(v()->tcpPortNum, 1600);
  EXPECT_EQ(v()->compression, 1);
  EXPECT_STREQ(v()->serverName, "SRV2");
  EXPECT_STREQ(v()->schedLogName, "vldsched.log");  // no log folder: the current one
  EXPECT_STREQ(v()->machineName, "TESTPC");
  // With a log folder the schedule log's default sits in it, beside the
  // error log, never in the program's folder.
  std::snprintf(v()->vd_log, sizeof v()->vd_log, "%s", "/home/ann/.veld");
  // The second read works out the schedule log's default again, now from vd_log. The value left by
  // the first read must not survive.
  EXPECT_EQ(read(OPT_FILE_USER, path), 0);
  EXPECT_STREQ(v()->schedLogName, "/home/ann/.veld/vldsched.log");
  v()->vd_log[0] = '\0';
  EXPECT_EQ(source(OPT_TCPPORT), SRC_FILE);
  EXPECT_EQ(source(OPT_COMPRESSION), SRC_FILE);
  // The file has no COMMMETHOD line, so this option keeps its default source although the read
  // touched others.
  EXPECT_EQ(source(OPT_COMMMETHOD), SRC_DEFAULT);
  EXPECT_EQ(err->returnCode, 0);
  // The record names the file after a successful read too; only returnCode tells success from
  // failure.
  EXPECT_EQ(err->fileName, path);
  uint32_t mode;
  EXPECT_EQ(optGetValidMode(obj, &mode), 0);
  // A user-file read leaves the object in VALID_COMBINED, while a system-file read leaves it in
  // VALID_USER, as SystemFileStanzas checks.
  EXPECT_EQ(mode, VALID_COMBINED);
}

// One row of the error table. The line number starts at 1 and counts comments and empty lines as
// well. A row whose applied is null checks only the return code and the record.
struct BadFile {
  const char *what;
  std::string content;
  int rc;
  int line;
  const char *word;
  std::function<bool(const OptionValues *)> applied;  // the lines before it stayed applied
};

// Gives each row an object of its own, so that values applied by one bad file cannot make the
// check of the next one pass.
TEST_F(OptFile, EveryOptionErrorNamesItsFileAndLine) {
  // Seventy classes of three characters make a line of 11 + 210 = 221 characters. That is well
  // within the accepted line length, so the refusal comes from the compiled pattern (411) and not
  // from the length check (400).
  const std::string manyClasses = std::string("EXCLUDE C:\\") + [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "[A]";
    return s;
  }();
  const BadFile cases[] = {
      {"bad number", "TCPPORT 1600\n* note\nTCPPORT 99\nCOMPRESSION yes\n", 400, 3, "TCPPORT",
       [](auto *v) { return v->tcpPortNum == 1600 && v->compression == 0; }},
      {"unclosed quote", "TCPPORT 1600\nDOMAIN \"C:\n", 402, 2, "DOMAIN",
       [](auto *v) { return v->tcpPortNum == 1600; }},
      {"bad node name", "\nNODENAME a*b\n", 407, 2, "NODENAME", nullptr},
      {"pattern code too big", "TCPPORT 1600\n" + manyClasses + "\n", 411, 2, "EXCLUDE",
       [](auto *v) { return v->tcpPortNum == 1600 && v->fileInExList == nullptr; }},
      {"pattern ends in a class", "EXCLUDE C:\\A\nEXCLUDE C:\\[A\n", 412, 2, "EXCLUDE",
       [](auto *v) { return v->fileInExList != nullptr && v->fileInExList->nextP == nullptr; }},
      {"directory wildcard before a name", "EXCLUDE C:\\...B\n", 148, 1, "EXCLUDE", nullptr},
      {"directory wildcard after a name", "EXCLUDE C:\\A...\\B\n", 149, 1, "EXCLUDE", nullptr},
      {"unknown option", "TCPPORT 1600\nBOGUSOPTION 1\n", 109, 2, "BOGUSOPTION", nullptr},
      {"command-line-only option", "ARCHMC X\n", 400, 1, "ARCHMC", nullptr},
      {"line too long", "TCPPORT 1600\nDOMAIN " + std::string(1020, 'X') + "TCPPORT 1234\nLOGO no\n", 400,
       2, "DOMAIN",
       [](auto *v) { return v->tcpPortNum == 1600 && v->displayLogo == 1; }},
  };
  for (const BadFile &c : cases) {
    std::string path = write("bad.opt", c.content);
    optionObject *fresh = new_optionObject(ctCLBackup, nullptr);
    // read() and v() work on the member obj, so the row's object has to take its place. The swap
    // at the end of the loop puts the fixture's object back for TearDown and leaves the row's
    // object to be deleted here.
    std::swap(fresh, obj);
    EXPECT_EQ(read(OPT_FILE_USER, path), c.rc) << c.what;
    EXPECT_EQ(err->returnCode, c.rc) << c.what;
    EXPECT_EQ(err->lineNumber, c.line) << c.what;
    EXPECT_STREQ(err->optionText, c.word) << c.what;
    EXPECT_EQ(err->fileName, path) << c.what;
    EXPECT_NE(err->lineText[0], 0) << c.what;
    // An empty std::function converts to false; calling it would throw std::bad_function_call.
    if (c.applied) {
      EXPECT_TRUE(c.applied(v())) << c.what;
    }
    std::swap(fresh, obj);
    delete_optionObject(fresh);
  }
}

TEST_F(OptFile, VirtualNodeEqualToTheComputerInAUserFile) {
  std::string path = write("user.opt", "VIRTUALNODENAME testpc\n");
  // The computer's name is TESTPC and the file says testpc, so the comparison ignores case. The
  // optional kind reports errors inside an existing file like the plain user kind.
  EXPECT_EQ(read(OPT_FILE_USER_OPTIONAL, path), 408);
  EXPECT_EQ(err->lineNumber, 1);
  EXPECT_STREQ(err->optionText, "VIRTUALNODENAME");
}

TEST_F(OptFile, MissingFiles) {
  EXPECT_EQ(read(OPT_FILE_USER, clientName("none.opt")), 406);
  EXPECT_EQ(err->fileName, clientName("none.opt"));
  // The optional user file may be absent when no configuration path was given.
  char cwd[1024];
  // The current directory belongs to the whole process. It is saved here and put back below, or
  // later tests would run inside this test's folder.
  GetCurrentDirectoryA(sizeof cwd, cwd);
  ASSERT_TRUE(SetCurrentDirectoryA(clientName("").c_str()));
  // No vld.opt exists in the folder yet, since this test writes it further down. The optional kind
  // accepts that with 0, while the plain user kind reports 406 and the bare default name.
  EXPECT_EQ(read(OPT_FILE_USER_OPTIONAL, ""), 0);
  EXPECT_EQ(read(OPT_FILE_USER, ""), 406);
  EXPECT_STREQ(err->fileName, "vld.opt");
  {
    // Once VLD_CONFIG names a file, that file must exist, even for the optional kind.
    vldtest::ScopedEnv config("VLD_CONFIG", clientName("none.opt"));
    EXPECT_EQ(read(OPT_FILE_USER_OPTIONAL, ""), 406);
    EXPECT_EQ(err->fileName, clientName("none.opt"));
  }
  SetCurrentDirectoryA(cwd);
  EXPECT_EQ(read(OPT_FILE_SYSTEM, clientName("none.sys")), 406);
  std::string path = write("vld.opt", "INCLEXCL " + clientName("nothere.txt") + "\n");
  EXPECT_EQ(read(OPT_FILE_USER, path), 420);
  // The include/exclude file is named as the options file writes it.
  EXPECT_EQ(err->fileName, clientName("nothere.txt"));
  // The file at path exists and would give 420 if it were read. The result 109 shows that an
  // unknown kind, or a missing error record on the next line, is refused before that.
  EXPECT_EQ(read(7, path), 109);
  EXPECT_EQ(optReadOptionFile(obj, OPT_FILE_USER, path.c_str(), SRC_FILE, nullptr), 109);
}

TEST_F(OptFile, UserFileFromVldConfigOrTheCurrentDirectory) {
  std::string cfg = write("cfg.opt", "TCPPORT 1700\n");
  write("vld.opt", "TCPPORT 1800\n");
  {
    // Limited to this block so that the second half of the test looks for vld.opt without
    // VLD_CONFIG.
    vldtest::ScopedEnv config("VLD_CONFIG", cfg);
    EXPECT_EQ(read(OPT_FILE_USER, ""), 0);
    EXPECT_EQ(v()->tcpPortNum, 1700);
    EXPECT_EQ(err->fileName, cfg);
  }
  char cwd[1024];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  ASSERT_TRUE(SetCurrentDirectoryA(clientName("").c_str()));
  // vld.opt is looked for in the current directory, not in VLD_DIR.
  vldtest::ScopedEnv dir("VLD_DIR", "C:\\nowhere");
  // Takes VLD_DIR into the object before the read. A lookup that followed it to C:\nowhere would
  // miss vld.opt, and the port would not become 1800.
  EXPECT_EQ(optSetPathsFromEnv(obj), 0);
  EXPECT_EQ(read(OPT_FILE_USER, ""), 0);
  EXPECT_EQ(v()->tcpPortNum, 1800);
  SetCurrentDirectoryA(cwd);
}

TEST_F(OptFile, IncludeExcludeFileTakesThePlaceOfItsLine) {
  std::string incl = write("incl.txt",
                           "* statements\n"
                           "INCLUDE C:\\DATA\\...\\* MC1\n"
                           "EXCLUDE.DIR C:\\TEMP\n");
  std::string path = write("vld.opt",
                           "EXCLUDE C:\\FIRST\\*\n"
                           "INCLEXCL " + incl + "\n"
                           "EXCLUDE C:\\LAST\\*\n");
  EXPECT_EQ(read(OPT_FILE_USER, path), 0);
  // Newest first: LAST, then the file's INCLUDE, then FIRST.
  InclExclEntry *e = v()->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->rawForm, "C:\\LAST\\*");
  ASSERT_NE(e->nextP, nullptr);
  EXPECT_STREQ(e->nextP->rawForm, "C:\\DATA\\...\\*");
  EXPECT_STREQ(e->nextP->mcName, "MC1");
  EXPECT_EQ(e->nextP->lineNumber, 2);
  EXPECT_EQ(e->nextP->source, SRC_FILE);
  ASSERT_NE(e->nextP->nextP, nullptr);
  EXPECT_STREQ(e->nextP->nextP->rawForm, "C:\\FIRST\\*");
  // EXCLUDE.DIR goes to a list of its own, which is why the chain above holds three entries
  // although four statements were read.
  EXPECT_NE(v()->dirExList, nullptr);
  EXPECT_EQ(obj->priv->validMode, VALID_COMBINED);
}

TEST_F(OptFile, IncludeExcludeFileHoldsOnlyStatements) {
  std::string incl = write("incl.txt", "EXCLUDE C:\\A\nTCPPORT 1600\n");
  std::string path = write("vld.opt", "INCLEXCL " + incl + "\nCOMPRESSION yes\n");
  EXPECT_EQ(read(OPT_FILE_USER, path), 400);
  EXPECT_EQ(err->lineNumber, 2);
  EXPECT_STREQ(err->optionText, "TCPPORT");
  EXPECT_EQ(err->fileName, incl);
  EXPECT_NE(v()->fileInExList, nullptr);
  // An error in the inner file also ends the outer one, so COMPRESSION after the INCLEXCL line is
  // not applied. The EXCLUDE read before the error stays.
  EXPECT_EQ(v()->compression, 0);
  // The mode must be back at VALID_COMBINED after a failed include/exclude file as well, or the
  // next lines parsed would be checked against the wrong file kind.
  EXPECT_EQ(obj->priv->validMode, VALID_COMBINED);
}

// Options files are named by the client's paths: through a drive letter or
// this computer's administrative share, whatever the case of the names on
// disc (the include/exclude file's name arrives upper-cased).
TEST_F(OptFile, FilesNamedThroughADriveLetter) {
  vldtest::TestMachine m({"c", "d/Veld"}, {{'C', "c", ""}, {'D', "d", ""}});
  vldtest::ScopedPlatform drives(m.drives);
  // The file is created as Vld.Opt and opened as vld.opt, and Rules.txt inside it refers to
  // rules.txt, so both lookups have to ignore case.
  vldtest::writeFile(m.tmp.file("d/Veld/Vld.Opt"), "TCPPORT 1600\nINCLEXCL d:\\veld\\Rules.txt\n");
  vldtest::writeFile(m.tmp.file("d/Veld/rules.txt"), "EXCLUDE C:\\TEMP\\*\n");
  EXPECT_EQ(read(OPT_FILE_USER, "D:\\VELD\\vld.opt"), 0);
  EXPECT_EQ(v()->tcpPortNum, 1600);
  ASSERT_NE(v()->fileInExList, nullptr);
  EXPECT_STREQ(v()->fileInExList->rawForm, "C:\\TEMP\\*");

  struct Case {
    const char *path;
    bool opens;
  };
  // The two names that open reach the same file, by the administrative share and with forward
  // slashes. Those that must not open are a folder, a drive the machine does not have, and a path
  // that climbs with a parent step.
  const Case cases[] = {{"\\\\testpc\\d$\\Veld\\vld.opt", true},
                        {"d:/veld/VLD.OPT", true},
                        {"D:\\Veld", false},  // a folder is no options file
                        {"Q:\\Veld\\vld.opt", false},
                        {"D:\\..\\d\\Veld\\vld.opt", false}};
  for (const Case &c : cases) {
    // The caller owns the stream, so one that opens is closed in the same pass.
    FILE *f = optOpenClientFile(c.path, "r");
    EXPECT_EQ(f != nullptr, c.opens) << c.path;
    if (f) std::fclose(f);
  }
}

TEST_F(OptFile, SystemFileStanzas) {
  std::string path = write("vld.sys",
                           "* global part\n"
                           "DEFAULTSERVER b\n"
                           "CHECKTHRESHOLDS 7\n"
                           "SERVERNAME A\n"
                           "TCPPORT 1601\n"
                           "THIS IS NEVER CHECKED\n"
                           "SERVERNAME b\n"
                           "TCPPORT 1602\n"
                           "COMMMETHOD NAMEDPIPES\n"
                           "SERVERNAME C\n"
                           "TCPPORT 1603\n");
  // With no server name set, DEFAULTSERVER chooses the stanza. The name b is stored as B and finds
  // SERVERNAME b, so the port is 1602 and not 1601 or 1603. The nonsense line sits in stanza A and
  // is skipped without a check.
  v()->serverName[0] = 0;
  EXPECT_EQ(read(OPT_FILE_SYSTEM, path), 0);
  EXPECT_STREQ(v()->serverName, "B");
  EXPECT_STREQ(v()->migrateServerName, "B");
  EXPECT_EQ(v()->checkThresholds, 7);
  EXPECT_EQ(v()->tcpPortNum, 1602);
  EXPECT_EQ(v()->commMethod, 9);
  EXPECT_EQ(obj->priv->validMode, VALID_USER);

  // After a reset the server is RERERIZ: a file without its stanza is 409.
  EXPECT_EQ(optSetDefaults(obj, 1), 0);
  // The same file still says DEFAULTSERVER b, but a server name already in the object comes first,
  // and there is no stanza for it.
  EXPECT_EQ(read(OPT_FILE_SYSTEM, path), 409);
  EXPECT_STREQ(err->optionText, "RERERIZ");
}

TEST_F(OptFile, SystemFileErrors) {
  struct Case {
    const char *content;
    int rc;
    int line;
    const char *word;
  } cases[] = {
      {"TCPPORT 1500\nSERVERNAME RERERIZ\n", 410, 1, "TCPPORT"},
      {"CHECKTHRESHOLDS 0\nSERVERNAME RERERIZ\n", 400, 1, "CHECKTHRESHOLDS"},
      {"CHECKTHRESHOLDS 5\n", 409, 1, "RERERIZ"},
      {"SERVERNAME OTHER\nTCPPORT 1\n", 409, 1, "RERERIZ"},
      {"SERVERNAME RERERIZ\nTCPPORT 1\n", 400, 2, "TCPPORT"},
      {"SERVERNAME RERERIZ\nDATEFORMAT 1\n", 400, 2, "DATEFORMAT"},
      {"SERVERNAME RERERIZ\nNODENAME SYS1\nINCLEXCL C:\\NOWHERE\\X\n", 420, 3, "INCLEXCL"},
  };
  for (const auto &c : cases) {
    optionObject *fresh = new_optionObject(ctCLBackup, nullptr);
    std::swap(fresh, obj);
    std::string path = write("vld.sys", c.content);
    EXPECT_EQ(read(OPT_FILE_SYSTEM, path), c.rc) << c.content;
    EXPECT_EQ(err->lineNumber, c.line) << c.content;
    EXPECT_STREQ(err->optionText, c.word) << c.content;
    std::swap(fresh, obj);
    delete_optionObject(fresh);
  }
}

TEST_F(OptFile, CommandLineOverridesTheFileAndTheFirstTraceFileWins) {
  std::string path = write("vld.opt", "TCPPORT 1600\nCOMPRESSION yes\n");
  EXPECT_EQ(read(OPT_FILE_USER, path), 0);
  // Parsed after the file, this line replaces the port and leaves COMPRESSION alone. The source
  // bits add up instead of being replaced, so TCPPORT carries both SRC_FILE and SRC_APPL.
  EXPECT_EQ(optParseOptionLine(obj, "TCPPORT 1700", 1, SRC_APPL), 0);
  EXPECT_EQ(v()->tcpPortNum, 1700);
  EXPECT_EQ(v()->compression, 1);
  uint8_t s;
  EXPECT_EQ(optGetSource(obj, OPT_TCPPORT, &s), 1);
  EXPECT_EQ(s, SRC_FILE | SRC_APPL);
  EXPECT_EQ(optGetSource(obj, OPT_COMPRESSION, &s), 1);
  EXPECT_EQ(s, SRC_FILE);
}

TEST_F(OptFile, ExtraFileReadsOnTopOfTheValues) {
  std::string first = write("vld.opt", "TCPPORT 1600\n");
  std::string extra = write("extra.opt", "COMPRESSION yes\n");
  EXPECT_EQ(read(OPT_FILE_USER, first), 0);
  // This kind does not go back to defaults first, so port 1600 from the first file stays. The
  // source passed in marks the new option, SRC_EDITOR here instead of SRC_FILE.
  EXPECT_EQ(optReadOptionFile(obj, OPT_FILE_EXTRA, extra.c_str(), SRC_EDITOR, err), 0);
  EXPECT_EQ(v()->tcpPortNum, 1600);
  EXPECT_EQ(v()->compression, 1);
  uint8_t s;
  EXPECT_EQ(optGetSource(obj, OPT_COMPRESSION, &s), 1);
  EXPECT_EQ(s, SRC_EDITOR);
  // The source of the extra file holds only during its read.
  EXPECT_EQ(obj->priv->currentSource, SRC_NONE_GIVEN);
}

TEST_F(OptFile, DomainDefaultsToAllLocalFileSystems) {
  // Replaces the walk over the local file systems with one that reports a single name, so the
  // result does not depend on the machine running the test.
  vldtest::ScopedHook walker(optSetLocalFsWalker, [](optionObject *o, OptLocalFsAdd add) {
    return add(o, "\\\\testpc\\c$");
  });
  std::string path = write("vld.opt", "TCPPORT 1600\n");
  EXPECT_EQ(read(OPT_FILE_USER, path), 0);
  ASSERT_NE(v()->domainList, nullptr);
  EXPECT_STREQ(v()->domainList->name, "\\\\testpc\\c$");
  std::string withDomain = write("vld2.opt", "DOMAIN \\\\srv\\share\n");
  // The second file gives a DOMAIN, so its share is the only entry. The name added by the first
  // read is gone, because a user-file read does not add to the list left by an earlier one.
  EXPECT_EQ(read(OPT_FILE_USER, withDomain), 0);
  ASSERT_NE(v()->domainList, nullptr);
  EXPECT_STREQ(v()->domainList->name, "\\\\srv\\share");
  EXPECT_EQ(v()->domainList->next, nullptr);
}

TEST_F(OptFile, LanguageOfTheUserFileDecidesUnicodeNames) {
  std::string path = write("vld.opt", "LANGUAGE german\n");
  vldtest::ScopedEnv config("VLD_CONFIG", path);
  char code[LANG_OUT_SIZE];
  // Finds the file through VLD_CONFIG and needs no option object.
  EXPECT_EQ(optGetLanguageFromFile(code, sizeof code), 1);
  EXPECT_STREQ(code, "deu");
  // optSetDefaults looks up the file's language each time it runs. Rewriting the same file and
  // calling it again is enough to turn the flag from 0 for german to 1 for ameng.
  ASSERT_EQ(optSetDefaults(obj, 0), 0);
  EXPECT_EQ(v()->useUnicodeFileNames, 0);
  write("vld.opt", "LANG ameng\n");
  ASSERT_EQ(optSetDefaults(obj, 0), 0);
  EXPECT_EQ(v()->useUnicodeFileNames, 1);
  write("vld.opt", "LANGUAGE german\nLANGUAGE klingon\n");
  // The unknown language on the second line makes the lookup fail although the first line is good.
  EXPECT_EQ(optGetLanguageFromFile(code, sizeof code), 0);
}

} // namespace

namespace {

// Runs vdmemValidate before taking the total, so the count is read from a heap that has just been
// through that check.
long heldBytes() {
  vdmemValidate();
  VdmemStats s{};
  vdmemGetStats(&s);
  return s.totalAllocated;
}

// The file fills the domain, file and directory lists and several string options, then fails on
// TCPPORT 1. Both the stored values and the error path must give back their memory.
TEST_F(OptFile, ReadingAndReleasingLeavesNothingAllocated) {
  std::string incl = write("incl.txt", "INCLUDE C:\\A\\* MC\nEXCLUDE.DIR C:\\T\n");
  std::string path = write("vld.opt",
                           "DOMAIN C: \\\\s\\x\nINCLEXCL " + incl +
                               "\nDIRMC m\nREGBACKUPDIR x\nEXCLUDE C:\\B\nTCPPORT 1\n");
  vldtest::ScopedEnv config("VLD_CONFIG", path);
  // Taken after the fixture and the environment are set up, so their memory is in both totals and
  // cancels out.
  const long before = heldBytes();
  for (int i = 0; i < 3; ++i) {
    optionObject *o = new_optionObject(ctCLBackup, nullptr);
    OptErrRec *e = new_OptErrRec();
    EXPECT_EQ(optReadOptionFile(o, OPT_FILE_USER, path.c_str(), SRC_FILE, e), 400);
    // Reading again into a filled object has to release what the first read stored. Three rounds
    // would add up a loss in any of these steps.
    EXPECT_EQ(optReadOptionFile(o, OPT_FILE_USER, path.c_str(), SRC_FILE, e), 400);
    delete_OptErrRec(e);
    delete_optionObject(o);
  }
  EXPECT_EQ(heldBytes(), before);
}

} // namespace
