// REGBACK, REGREST, EVENTBACK and EVENTREST: the operand rules and key
// masks of each system, the Windows NT check, and the commands end to end
// against the test server: the staged hives and logs are backed up, the
// restore engine brings them back, and a simulated restart makes the
// replaced keys active.

#include "cli_support.h"
#include "incr.h"
#include "testserver.h"
#include "testsupport.h"

#include "ntsec.h"
#include "platsettings.h"
#include "procopts.h"
#include "vdcmain.h"
#include "vdcsysobj.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The cast to unsigned char matters for bytes above 127: std::toupper is undefined for a negative
// char value.
std::string upperOf(std::string s) {
  for (char &ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Selects the operand parser in parse() and the matching mask function in maskOf(), so both halves
// of a case use the same rules.
enum Family { kNt, k95, kLog };

// One row of the operand table. A row expected to be accepted uses mask and destination; a refused
// one uses message, which only has to occur somewhere in the error text.
struct ParseCase {
  Family family;
  int mode;
  std::vector<std::string> ops;
  bool ok;
  uint32_t mask;         // when ok
  std::string message;   // expected on standard error when refused
  std::string destination = "";
};

// Runs the parser of the case's family on writable copies, because the parsers take char pointers
// and the table is const. The pointer array ends with a null entry that n leaves out: {"machine",
// "sam"} gives three pointers and n = 2.
bool parse(const ParseCase &c, char *first, char *second, const char **dest) {
  std::vector<std::string> copies = c.ops;
  std::vector<char *> ops;
  for (auto &s : copies) ops.push_back(s.data());
  ops.push_back(nullptr);
  const int n = static_cast<int>(copies.size());
  bool ok = false;
  switch (c.family) {
  case kNt: ok = vdcParseRegOperands(ops.data(), n, first, second, c.mode); break;
  case k95: ok = vdcParse95RegOperands(ops.data(), n, first, second, c.mode); break;
  case kLog: ok = vdcParseEventOperands(ops.data(), n, first, second, c.mode, dest); break;
  }
  // The destination may point into copies, which is destroyed on return, so its text is moved to a
  // static string. That string is overwritten by the next call with a destination; the caller has
  // to compare it before parsing again.
  if (dest && *dest) {
    static std::string kept;
    kept = *dest;
    *dest = kept.c_str();
  }
  return ok;
}

// Expects the two words as a successful parse() left them. After a refusal the caller's buffers
// may be unset, so the mask is not asked for then.
uint32_t maskOf(Family f, const char *first, const char *second) {
  return f == kNt ? vdcRegKeyMask(first, second) : f == k95 ? vdc95RegKeyMask(first, second)
                                                           : vdcEventLogMask(first, second);
}

} // namespace

// Each case is parsed with standard error captured, then either its mask and destination or its
// message is checked. A core that did not come up ends the test at once, since the messages need
// the repository.
TEST(RegistryCommands, OperandsAndMasks) {
  clitest::CoreSetup core;
  ASSERT_TRUE(core.ok());
  const int B = VDC_SYSOBJ_BACKUP, R = VDC_SYSOBJ_RESTORE;
  // The mask of ENTIRE covers the masks of the single choices. For event logs, 0x8000000 |
  // 0x4000000 | 0x2000000 is 0xE000000. The bits belong to a family: 0x1000000 is SAM in the kNt
  // rows but NETWORK in the k95 rows, so masks of different families must not be mixed.
  const std::vector<ParseCase> cases = {
      {kNt, B, {"entire"}, true, 0xFC00000, ""},
      {kNt, B, {"Machine", "software"}, true, 0x8000000, ""},
      {kNt, R, {"machine", "SAM"}, true, 0x1000000, ""},
      {kNt, B, {"user", "curuser"}, true, 0x400000, ""},
      {kNt, B, {"user", "default"}, true, 0x800000, ""},
      {kNt, B, {}, false, 0, "An operand is missing after REGBACK"},
      {kNt, R, {}, false, 0, "An operand is missing after REGREST"},
      {kNt, B, {"machine"}, false, 0, "An operand is missing after MACHINE"},
      {kNt, B, {"machine", "config"}, false, 0, "The operand config is not valid here"},
      {kNt, B, {"entire", "software"}, false, 0, "Too many operands after ENTIRE"},
      {kNt, B, {"machine", "system", "x"}, false, 0, "Too many operands after SYSTEM"},
      {kNt, B, {"everything"}, false, 0, "The operand everything is not valid here"},
      {k95, B, {"machine", "network"}, true, 0x1000000, ""},
      {k95, B, {"machine", "software"}, true, 0x400000, ""},
      {k95, B, {"machine", "security"}, true, 0x800000, ""},
      {k95, B, {"user", "default"}, true, 0x80000, ""},
      {k95, B, {"entire"}, true, 0xFE80000, ""},
      {k95, B, {"user", "curuser"}, false, 0, "The operand curuser is not valid here"},
      {k95, B, {"machine", "sam"}, false, 0, "The operand sam is not valid here"},
      {kLog, B, {"entire"}, true, 0xE000000, ""},
      {kLog, B, {"log", "application"}, true, 0x8000000, ""},
      {kLog, B, {"log", "security"}, true, 0x4000000, ""},
      {kLog, R, {"log", "system", "d:\\logs"}, true, 0x2000000, "", "d:\\logs"},
      {kLog, R, {"entire", "d:\\logs"}, true, 0xE000000, "", "d:\\logs"},
      {kLog, B, {"log", "system", "d:\\logs"}, false, 0, "Too many operands after SYSTEM"},
      {kLog, R, {"log", "system", "d:\\logs", "more"}, false, 0, "Too many operands after d:\\logs"},
      {kLog, B, {}, false, 0, "An operand is missing after EVENTBACK"},
      {kLog, R, {"log"}, false, 0, "An operand is missing after LOG"},
      {kLog, B, {"logs"}, false, 0, "The operand logs is not valid here"},
  };
  for (const ParseCase &c : cases) {
    char first[VDC_SYSOBJ_WORD_SIZE], second[VDC_SYSOBJ_WORD_SIZE];
    // Reset for each case, so a destination from an earlier row cannot be taken for this one's.
    const char *dest = nullptr;
    bool ok = false;
    const std::string err = clitest::captureFd(2, [&] { ok = parse(c, first, second, &dest); });
    std::string joined;
    for (const auto &o : c.ops) joined += o + " ";
    EXPECT_EQ(ok, c.ok) << joined << err;
    // Branches on what the parser did, not on what the row expects. The buffers are therefore read
    // only after a success, and a wrong verdict still prints the details of the path taken.
    if (ok) {
      EXPECT_EQ(maskOf(c.family, first, second), c.mask) << joined;
      EXPECT_EQ(dest ? dest : "", c.destination) << joined;
      EXPECT_TRUE(err.empty()) << err;
    } else {
      // The whole operand list is added to the failure text because many rows share a family and
      // mode.
      EXPECT_NE(err.find(c.message), std::string::npos) << joined << ": " << err;
    }
  }
}

// The platform is set up before the core and, by reverse destruction, outlasts it. The command
// must give up with result 4 and empty the operand count even though its operand is a valid one.
TEST(RegistryCommands, EventLogsOnWindows95AreRefused) {
  vldtest::ScopedPlatform platform("", "95");
  clitest::CoreSetup core;
  ASSERT_TRUE(core.ok());
  CmdContext *c = core.ctx();
  std::string entire = "entire";
  char *op = entire.data();
  c->operands = nullptr;
  // This refusal is looked for on standard output, whereas the operand errors of the table test
  // are captured from standard error.
  std::string out = clitest::captureFd(1, [&] {
    char *ops[] = {op};
    c->operands = ops;
    c->operandCount = 1;
    EXPECT_EQ(VdcProcessEventLog(c, VDC_SYSOBJ_BACKUP), 4);
    // The array lives on this lambda's stack, and CoreSetup's destructor frees any operand list it
    // finds, so the pointer has to be dropped here.
    c->operands = nullptr;
  });
  EXPECT_NE(out.find("This Command is only Supported for Windows NT."), std::string::npos) << out;
  EXPECT_EQ(c->operandCount, 0);
}

namespace {

// The status stays -1 when the child did not exit normally, for example after a signal, which no
// exit status from 0 to 255 can be mistaken for.
struct VldcRun {
  int status = -1;
  std::string output;
};

// Fixture for the end-to-end tests. The test server runs inside the test process, so its inventory
// can be read directly, while each vldc command runs in a forked child that reaches it over TCP.
// Files and registry changes made by the child are checked from the parent afterwards.
class SystemObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.file("c/WINNT"));
    std::filesystem::create_directories(tmp.file("c/logs"));
    const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
    // C: is mapped to a folder in the temporary directory, so a path such as C:\logs is checked as
    // c/logs there. D: is the build folder, where vldDir lets the child find its message
    // repository.
    platform = std::make_unique<vldtest::ScopedPlatform>("C=" + tmp.file("c") + ";D=" + (bin ? bin : "."), "NT");
    startServer(vldsrv::ServerConfig{});
  }

  // The server for the node NODE1 (any server the test ran before stops).
  void startServer(vldsrv::ServerConfig cfg) {
    // The old server goes first, which also makes the loop condition !server true, so a test can
    // call this again with another configuration.
    server.reset();
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    // The first port depends on the process id, so that test processes running side by side seldom
    // meet: process 34567 starts at 24567. A port that cannot be used leads to the next one, up to
    // 32766. If none works, server stays null, which is why the tests assert it.
    for (uint16_t port = static_cast<uint16_t>(20000 + getpid() % 10000); port < 32767 && !server; ++port) {
      cfg.port = port;
      auto s = std::make_unique<vldsrv::TestServer>(cfg);
      if (s->start()) server = std::move(s);
    }
  }

  // vldc in a child process of this one, signed on to the test server; its
  // restores run through the restore engine.
  VldcRun vldc(std::vector<std::string> args) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1", "-password=secret"}) args.push_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    VldcRun run;
    const std::string outFile = tmp.file("out.txt");
    // A forked child inherits unflushed stdio buffers, and text still in them could be written a
    // second time by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    // After fork the child has only the calling thread. A lock held at that moment by another
    // thread would stay locked in the child for good, so the server has to be at rest first.
    EXPECT_TRUE(server->waitIdle());
    const pid_t pid = fork();
    if (pid == 0) {
      // The child's set-up steps have exit codes of their own, 120 to 122, so a failure here can
      // be told from a result of the command. Standard error joins standard output, and the tests
      // search both as one text.
      if (!freopen(outFile.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(120);
      // With an empty standard input an unexpected question from the command meets end of file
      // instead of waiting for a key.
      if (!freopen("/dev/null", "r", stdin)) _exit(122);
      if (chdir(tmp.file("c").c_str()) != 0) _exit(121);
      // The environment is changed in the child alone, and before the settings are reloaded, so
      // the parent's environment stays as it was for the next command.
      setenv("VLD_DIR", vldDir.c_str(), 1);
      unsetenv("VLD_CONFIG");
      platReloadSettings();
      std::vector<std::string> copies = args;
      // Built like a real argument vector, with a closing null that argc leaves out. For
      // {"regback", "machine", "software"} the three words, four connection options and the
      // program name make argc 8.
      std::vector<char *> argv{const_cast<char *>("vldc")};
      for (auto &a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int argc = static_cast<int>(argv.size()) - 1;
      int rc = vdcInit(argc, argv.data());
      if (rc == 0) rc = vdcRun(argc, argv.data());
      // _exit does not flush stdio, so the output has to be written out first. _exit is used
      // because a normal exit would run the exit handlers and static destructors inherited from
      // the test process.
      std::fflush(stdout);
      _exit(vdcExitStatus(rc));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only the low eight bits of an exit status reach the parent, so a result of -1 arrives as
    // 255.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = vldtest::readFile(outFile);
    return run;
  }

  // Whether the server holds an active backup version of the path (upper
  // case, without the file space) for the node.
  bool serverHolds(const std::string &path) {
    for (const auto &fs : server->inventory().fileSpaces("NODE1"))
      for (const auto &row : server->inventory().objects(fs.id))
        if (row.state == 1 && upperOf(row.hl + row.ll) == path) return true;
    return false;
  }

  // Looks below HKEY_LOCAL_MACHINE only, and closes the handle at once so that the check leaves no
  // key open.
  static bool keyExists(const char *path) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }

  // A missing key, a missing value and a text that does not fit in 64 bytes with its terminator
  // all give "<missing>". The returned text relies on the stored terminator, which setValue writes
  // along with the value.
  std::string value(const char *path, const char *name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "<missing>";
    char buf[64];
    DWORD size = sizeof buf;
    const LONG rc = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? buf : "<missing>";
  }

  // RegCreateKeyExA opens the key if it exists, so the same call creates a value or replaces it.
  // The size counts the terminating null, as REG_SZ expects: "live" is stored as 5 bytes. A failed
  // ASSERT leaves only this helper, not the calling test.
  void setValue(const char *path, const char *name, const std::string &v) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()), static_cast<DWORD>(v.size() + 1));
    RegCloseKey(k);
  }

  // The text is the event's single insertion string, which is the one lastEvent returns when this
  // event is the newest record.
  static void reportEvent(const char *text) {
    HANDLE src = RegisterEventSourceA(nullptr, "VeldTest");
    LPCSTR strings[] = {text};
    ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(src);
  }

  // The last record's first string of an event-log file, or why there is none.
  static std::string lastEvent(const std::string &path) {
    std::vector<PlatEventRecord> records;
    // Each failure has its own marker, so a failed comparison shows whether the file could not be
    // read or held no usable record.
    if (!platReadEventLogFile(path, records)) return "<unreadable>";
    if (records.empty() || records.back().strings.empty()) return "<empty>";
    return records.back().strings.front();
  }

  // Declared first so that it is destroyed last: the server and the platform, whose drive C: lies
  // in this folder, are gone before the folder is removed.
  vldtest::TempDir tmp;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  std::unique_ptr<vldsrv::TestServer> server;
  std::string vldDir = "D:\\";  // where vldc finds its message repository
};

// No drive table: the system drive C: is the host's root, and the message
// repository is named by its host path.
class SystemObjectsWithoutADriveTable : public SystemObjects {
 protected:
  // Replaces the base set-up rather than extending it, because the base would install a drive
  // table. HOME is redirected before the platform is created, so a folder derived from it falls
  // inside the temporary directory.
  void SetUp() override {
    std::filesystem::create_directories(tmp.file("c"));
    std::filesystem::create_directories(tmp.file("home"));
    home = std::make_unique<vldtest::ScopedEnv>("HOME", tmp.file("home"));
    platform = std::make_unique<vldtest::ScopedPlatform>("", "NT");
    const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
    // The child changes its directory before it uses VLD_DIR. A relative path such as "." would
    // then name the test's C: folder, so it is made absolute here.
    vldDir = std::filesystem::absolute(bin ? bin : ".").string();
    startServer(vldsrv::ServerConfig{});
  }
  std::unique_ptr<vldtest::ScopedEnv> home;
};

// Lists the names directly in the folder, without descending. A set makes two listings comparable
// whatever order the directory is read in.
std::set<std::string> namesIn(const std::string &folder) {
  std::set<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

} // namespace

// Follows one key through backup, change, restore and restart. The child only schedules the
// replacement; the parent performs the simulated restart, so the values are checked once before it
// and once after it.
TEST_F(SystemObjects, RegistryBackupAndRestoreWithTheReplacementAtRestart) {
  if (geteuid() != 0) GTEST_SKIP() << "saving hives needs SeBackupPrivilege (an administrator)";
  ASSERT_TRUE(server);
  setValue("SOFTWARE\\Veld", "Mode", "backed up");
  setValue("SOFTWARE\\Veld\\Kept", "Name", "sub-key");

  VldcRun back = vldc({"regback", "machine", "software"});
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_NE(back.output.find("Backing up registry key 1: SOFTWARE"), std::string::npos) << back.output;
  EXPECT_NE(back.output.find("The registry backup completed successfully."), std::string::npos) << back.output;
  const std::string staged = tmp.file("c/veld.sys/Registry/TESTPC/Machine/Software");
  const std::string savedHive = vldtest::readFile(staged);
  // The restored file is later compared with this text. An empty baseline would make that
  // comparison pass for a file that is missing or empty on both sides.
  ASSERT_FALSE(savedHive.empty());
  EXPECT_TRUE(serverHolds("\\VELD.SYS\\REGISTRY\\TESTPC\\MACHINE\\SOFTWARE"));

  // The live key moves on (a value changed, a sub-key removed), and the
  // staged file is spoilt: the restore must bring the server's copy back
  // over it without asking.
  setValue("SOFTWARE\\Veld", "Mode", "changed later");
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld\\Kept"), ERROR_SUCCESS);
  {
    // The inner block closes the stream, so the spoilt contents are on disk before the next child
    // process starts.
    std::ofstream spoilt(staged, std::ios::binary | std::ios::trunc);
    spoilt << "not a hive";
  }
  VldcRun rest = vldc({"regrest", "machine", "software"});
  ASSERT_EQ(rest.status, 0) << rest.output;
  EXPECT_NE(rest.output.find("Replacing registry key 1: SOFTWARE"), std::string::npos) << rest.output;
  EXPECT_NE(rest.output.find("become active when the system is restarted"), std::string::npos) << rest.output;
  EXPECT_EQ(vldtest::readFile(staged), savedHive) << "the staged hive is the one the server holds";
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "changed later") << "nothing changes before the restart";
  EXPECT_FALSE(keyExists("SOFTWARE\\Veld\\Kept"));
  EXPECT_TRUE(std::filesystem::exists(tmp.file("c/veld.sys/Registry.Sav/TESTPC/Machine/Software")))
      << "the replaced key is kept";
  platRegRestart();
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "backed up");
  EXPECT_EQ(value("SOFTWARE\\Veld\\Kept", "Name"), "sub-key");
}

// Shows that a restore is driven by what the server holds and not by files found in the staging
// tree. SYSTEM gets a value of its own, "live", so a replacement by the SOFTWARE hive would be
// noticed.
TEST_F(SystemObjects, RegistryRestoreOfAKeyTheServerNeverHeldSchedulesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "saving hives needs SeBackupPrivilege (an administrator)";
  ASSERT_TRUE(server);
  setValue("SOFTWARE\\Veld", "Mode", "backed up");
  setValue("SYSTEM\\Veld", "Mode", "live");
  ASSERT_EQ(vldc({"regback", "machine", "software"}).status, 0);
  // A hive file left in the staging tree where SYSTEM's would go.
  std::filesystem::copy_file(tmp.file("c/veld.sys/Registry/TESTPC/Machine/Software"),
                             tmp.file("c/veld.sys/Registry/TESTPC/Machine/System"));

  // SYSTEM was never backed up: the restore finds nothing, says the
  // registry restore failed, and the leftover file replaces nothing.
  VldcRun rest = vldc({"regrest", "machine", "system"});
  EXPECT_NE(rest.status, 0) << rest.output;
  EXPECT_NE(rest.output.find("The registry restore failed."), std::string::npos) << rest.output;
  EXPECT_EQ(rest.output.find("Replacing registry key"), std::string::npos) << rest.output;
  EXPECT_EQ(rest.output.find("become active when the system is restarted"), std::string::npos) << rest.output;
  // The restart is run although the command failed: a replacement scheduled by mistake would not
  // show in the registry until now.
  platRegRestart();
  EXPECT_EQ(value("SYSTEM\\Veld", "Mode"), "live");
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "backed up");
}

TEST_F(SystemObjects, AFailedSelectiveBackupFailsTheCommandWithItsResult) {
  if (geteuid() != 0) GTEST_SKIP() << "saving hives and the Security log needs an administrator's privileges";
  // The default class has no backup copy group: the staged files cannot be
  // backed up, and the console's SELECTIVE says so with its own result.
  vldsrv::ServerConfig cfg;
  // Changes the first class of the first policy of the default configuration. The server from
  // SetUp already runs with the unchanged one, so it has to be started again with this one.
  cfg.policies.front().classes.front().backup.reset();
  startServer(cfg);
  ASSERT_TRUE(server);
  setValue("SOFTWARE\\Veld", "Mode", "backed up");
  const struct {
    std::vector<std::string> command;
    const char *failed;
    const char *staged;
  } cases[] = {
      {{"regback", "machine", "software"}, "The registry backup failed.", "c/veld.sys/Registry/TESTPC/Machine/Software"},
      {{"eventback", "log", "application"}, "The event log backup failed.", "c/veld.sys/EventLog/Application.Evt"},
  };
  // Both commands share one server and must fail at the same stage: the staged file exists, the
  // selective backup reports the missing copy group, and the command adds its own failure message
  // without any word of success.
  for (const auto &k : cases) {
    VldcRun run = vldc(k.command);
    EXPECT_EQ(run.status, 255) << k.command[0] << ": the result -1 of SELECTIVE\n" << run.output;
    EXPECT_NE(run.output.find("has no backup copy group"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(k.failed), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("completed successfully"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(tmp.file(k.staged))) << "staged before the backup";
  }
  // A file space may have been registered before the backup was refused, so the check is that none
  // holds objects, not that there are none.
  for (const auto &fs : server->inventory().fileSpaces("NODE1"))
    EXPECT_TRUE(server->inventory().objects(fs.id).empty()) << fs.name;
}

// Checks the three places a log can be restored to: a folder with a closing backslash, a folder
// without one, and the default folder of the staging tree. The live logs are compared byte for
// byte at the end.
TEST_F(SystemObjects, EventLogBackupAndRestoreIntoAFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "the Security log needs SeSecurityPrivilege (an administrator)";
  ASSERT_TRUE(server);
  reportEvent("an application event");

  VldcRun back = vldc({"eventback", "entire"});
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_NE(back.output.find("Backing up event log 3"), std::string::npos) << back.output;
  for (const char *f : {"APPLICATION.EVT", "SECURITY.EVT", "SYSTEM.EVT"})
    EXPECT_TRUE(serverHolds(std::string("\\VELD.SYS\\EVENTLOG\\") + f)) << f;

  // The live Application log moves on and the staged logs are gone: what
  // comes back is the log as it was backed up.
  reportEvent("a later event");
  // The staged copies are read before their folder is removed, since they are what each restored
  // file is compared with. They were written before the later event, so a restore taken from the
  // live log would differ.
  const std::string stagedApplication = vldtest::readFile(tmp.file("c/veld.sys/EventLog/Application.Evt"));
  const std::string stagedSystem = vldtest::readFile(tmp.file("c/veld.sys/EventLog/System.Evt"));
  ASSERT_TRUE(std::filesystem::exists(tmp.file("c/veld.sys/EventLog/System.Evt")));
  std::filesystem::remove_all(tmp.file("c/veld.sys/EventLog"));
  // Taken after the later event, so the final comparison detects a change made by any of the
  // restores in between.
  const std::string liveApplication = vldtest::readFile(platEventLogPath("Application"));
  const std::string liveSystem = vldtest::readFile(platEventLogPath("System"));

  VldcRun rest = vldc({"eventrest", "log", "application", "C:\\logs\\"});
  ASSERT_EQ(rest.status, 0) << rest.output;
  EXPECT_NE(rest.output.find("The event logs were restored successfully."), std::string::npos) << rest.output;
  EXPECT_EQ(vldtest::readFile(tmp.file("c/logs/Application.Evt")), stagedApplication);
  EXPECT_EQ(lastEvent(tmp.file("c/logs/Application.Evt")), "an application event");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("c/logs/System.Evt"))) << "only the log asked for";

  // A destination without its closing backslash is a folder too, whether
  // it exists or is made for the log; never a file of the folder's name.
  std::filesystem::create_directories(tmp.file("c/logs2"));
  // logs2 was just created and logs3 does not exist yet, so the loop covers both the existing
  // folder and the one the command has to make.
  for (const char *folder : {"logs2", "logs3"}) {
    rest = vldc({"eventrest", "log", "application", std::string("C:\\") + folder});
    EXPECT_EQ(rest.status, 0) << folder << "\n" << rest.output;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file(std::string("c/") + folder))) << rest.output;
    EXPECT_EQ(vldtest::readFile(tmp.file(std::string("c/") + folder + "/Application.Evt")), stagedApplication)
        << rest.output;
  }

  // Without a destination the log goes to the restore folder of the staging tree.
  rest = vldc({"eventrest", "log", "system"});
  ASSERT_EQ(rest.status, 0) << rest.output;
  const std::string restoredSystem = tmp.file("c/veld.sys/EventLog.Res/System.Evt");
  EXPECT_TRUE(std::filesystem::exists(restoredSystem)) << rest.output;
  EXPECT_EQ(vldtest::readFile(restoredSystem), stagedSystem);

  EXPECT_EQ(vldtest::readFile(platEventLogPath("Application")), liveApplication) << "the live logs stay as they are";
  EXPECT_EQ(vldtest::readFile(platEventLogPath("System")), liveSystem);
  EXPECT_EQ(lastEvent(platEventLogPath("Application")), "a later event");
}

// With no drive table, REGBACK and EVENTBACK stage into the state folder,
// not into the host's root, on a fresh state (the registry has its standard
// keys); the server gets the names a staging folder on C: gives, and
// REGREST and EVENTREST bring the staged files back there.
TEST_F(SystemObjectsWithoutADriveTable, StagingStaysInTheStateFolderAndTheServerGetsTheSameNames) {
  if (geteuid() != 0) GTEST_SKIP() << "saving hives and the Security log needs an administrator's privileges";
  ASSERT_TRUE(server);
  const std::string state = platform->dir().file("state");
  // The root is listed before the first command, so that anything staged there by mistake shows as
  // a difference at the end.
  const std::set<std::string> rootBefore = namesIn("/");
  // Remembered so that the clean-up at the end removes only a folder that appeared during this
  // test, not one the host already had.
  const bool stagedInRootBefore = std::filesystem::exists("/veld.sys");
  setValue("SOFTWARE\\Veld", "Mode", "backed up");
  reportEvent("an application event");

  VldcRun reg = vldc({"regback", "entire"});
  EXPECT_EQ(reg.status, 0) << reg.output;
  VldcRun evt = vldc({"eventback", "entire"});
  EXPECT_EQ(evt.status, 0) << evt.output;
  const std::string staged = state + "/veld.sys/Registry/TESTPC/Machine/Software";
  EXPECT_TRUE(std::filesystem::exists(staged)) << reg.output;
  EXPECT_TRUE(std::filesystem::exists(state + "/veld.sys/EventLog/Application.Evt")) << evt.output;
  // These are the same server names as with a drive table, although the files lie in the state
  // folder. The host path must not show in them, or backups made under the two set-ups would not
  // match.
  for (const char *name : {"\\VELD.SYS\\REGISTRY\\TESTPC\\MACHINE\\SOFTWARE",
                           "\\VELD.SYS\\REGISTRY\\TESTPC\\USERS\\DEFAULT", "\\VELD.SYS\\EVENTLOG\\APPLICATION.EVT"})
    EXPECT_TRUE(serverHolds(name)) << name;
  for (const auto &fs : server->inventory().fileSpaces("NODE1"))
    EXPECT_EQ(upperOf(fs.name), "\\\\TESTPC\\C$") << "the system drive's file space";

  // The staged hive is spoilt and the logs' staging folder is gone: the
  // restores bring the server's copies back into the state folder.
  const std::string savedHive = vldtest::readFile(staged);
  {
    std::ofstream spoilt(staged, std::ios::binary | std::ios::trunc);
    spoilt << "not a hive";
  }
  const std::string stagedLog = vldtest::readFile(state + "/veld.sys/EventLog/Application.Evt");
  VldcRun rest = vldc({"regrest", "machine", "software"});
  EXPECT_EQ(rest.status, 0) << rest.output;
  EXPECT_NE(rest.output.find("Replacing registry key 1: SOFTWARE"), std::string::npos) << rest.output;
  EXPECT_EQ(vldtest::readFile(staged), savedHive);
  rest = vldc({"eventrest", "log", "application"});
  EXPECT_EQ(rest.status, 0) << rest.output;
  EXPECT_EQ(vldtest::readFile(state + "/veld.sys/EventLog.Res/Application.Evt"), stagedLog) << rest.output;

  // Nothing was made in the host's root.
  EXPECT_EQ(namesIn("/"), rootBefore);
  // A stray folder is removed after the failure is recorded. Left in place, it would be part of
  // the listing taken at the start of the next run, and the same mistake would then pass.
  if (!stagedInRootBefore && std::filesystem::exists("/veld.sys")) {
    ADD_FAILURE() << "staged into the host's /veld.sys";
    std::filesystem::remove_all("/veld.sys");
  }
}

namespace {

// What the restore's engine call was given. The engine is stood in for
// here: the test looks at the operands and options the commands hand it,
// for every form (the end-to-end tests see only their effects), and at a
// client without the engine, which the server cannot bring about.
struct RestoreCall {
  std::vector<std::string> operands;
  int command = 0, replace = -1, subdir = -1, filesOnly = -1, preservePath = -1;
};
// The hook is a plain function that can carry no state of its own, so it leaves its record here.
// Each call overwrites the one before, and the test compares it right after the command returns.
RestoreCall g_call;

// Copies the operands as strings because the list in the context belongs to the command and is
// emptied afterwards. Replace and subdir are read from the current option values, the other two
// flags from the context. The result 2 is recognisable, so the test can see it passed through.
int recordRestore(CmdContext *c) {
  g_call.operands.assign(c->operands, c->operands + c->operandCount);
  g_call.command = c->command;
  g_call.replace = optGetCurrentValues()->replace;
  g_call.subdir = optGetCurrentValues()->subdir;
  g_call.filesOnly = c->filesOnly;
  g_call.preservePath = c->preservePath;
  return 2;  // nothing restored
}

} // namespace

TEST(RegistryCommands, RestoresSetTheirOptionsOnlyForTheInnerCommand) {
  // The repository is read through the host's root, before drive C: moves
  // to the test's folder.
  clitest::CoreSetup core;
  ASSERT_TRUE(core.ok());
  vldtest::TempDir tmp;
  std::filesystem::create_directories(tmp.file("c"));
  vldtest::ScopedPlatform platform("C=" + tmp.file("c"), "NT");
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));
  vldtest::ScopedHook<void, VdcSysObjRunFn> hook(vdcSetSysObjRestore, recordRestore);
  // A registry restore hands the engine one file specification; an event log restore hands it a
  // source and a destination folder. A destination given as C:\logs must arrive as C:\logs\, and
  // {"log", "system"} without one gets the EventLog.Res folder.
  struct Case {
    int command;
    std::vector<std::string> ops;
    std::vector<std::string> restored;
    int subdir, filesOnly, preservePath;
    std::string failure;
  } cases[] = {
      {VDC_REGREST, {"user", "curuser"}, {"C:\\veld.sys\\Registry\\TESTPC\\Users\\tester\\*.*"}, 1, 0, 1,
       "The registry restore failed."},
      {VDC_REGREST, {"entire"}, {"C:\\veld.sys\\Registry\\TESTPC\\*.*"}, 1, 0, 1, "The registry restore failed."},
      {VDC_EVENTREST, {"log", "system"}, {"C:\\veld.sys\\EventLog\\System.Evt", "C:\\veld.sys\\EventLog.Res\\"}, 0,
       1, 0, "The event log restore failed."},
      {VDC_EVENTREST, {"entire", "C:\\logs"}, {"C:\\veld.sys\\EventLog\\*.*", "C:\\logs\\"}, 0, 1, 0,
       "The event log restore failed."},
  };
  CmdContext *c = core.ctx();
  OptionValues *v = optGetCurrentValues();
  for (const Case &k : cases) {
    // The starting values are chosen to differ from what the engine must see: replace goes from 1
    // to 2, and subdir from 7 to 0 or 1. An option that was not set, or not put back, therefore
    // shows. The flags below change only in the event log cases, to 1 and 0.
    v->replace = 1;
    v->subdir = 7;
    c->command = k.command;
    c->filesOnly = 0;
    c->preservePath = 1;
    std::vector<std::string> copies = k.ops;
    // Three slots, cleared, with the capacity set to match: an event log restore needs two
    // operands for the engine even where the user typed fewer.
    char *ops[3] = {};
    for (size_t i = 0; i < copies.size(); ++i) ops[i] = copies[i].data();
    c->operands = ops;
    c->operandCount = static_cast<int>(copies.size());
    c->operandCapacity = 3;
    int rc = 0;
    const std::string err = clitest::captureFd(2, [&] {
      rc = k.command == VDC_REGREST ? VdcProcessRegistry(c, VDC_SYSOBJ_RESTORE)
                                    : VdcProcessEventLog(c, VDC_SYSOBJ_RESTORE);
    });
    // The inner result has to survive the clean-up that puts the options back and prints the
    // failure message.
    EXPECT_EQ(rc, 2) << "the inner command's result is passed on";
    EXPECT_NE(err.find(k.failure), std::string::npos) << err;
    EXPECT_EQ(g_call.operands, k.restored);
    EXPECT_EQ(g_call.command, VDC_RESTORE);
    EXPECT_EQ(g_call.replace, 2);
    EXPECT_EQ(g_call.subdir, k.subdir);
    EXPECT_EQ(g_call.filesOnly, k.filesOnly);
    EXPECT_EQ(g_call.preservePath, k.preservePath);
    // Afterwards everything is as it was, the operand list empty.
    EXPECT_EQ(c->command, k.command);
    EXPECT_EQ(v->replace, 1);
    EXPECT_EQ(v->subdir, 7);
    EXPECT_EQ(c->filesOnly, 0);
    EXPECT_EQ(c->preservePath, 1);
    EXPECT_EQ(c->operandCount, 0);
    // The array ends with this pass of the loop, and CoreSetup's destructor would try to free it,
    // so neither the pointer nor its capacity may stay in the context.
    c->operands = nullptr;
    c->operandCapacity = 0;
  }
  // Without the engine the restore is refused, never reported done.
  vldtest::ScopedHook<void, VdcSysObjRunFn> none(vdcSetSysObjRestore, nullptr);
  std::string entire = "entire";
  char *ops[] = {entire.data()};
  c->operands = ops;
  c->operandCount = 1;
  c->operandCapacity = 1;
  int rc = 0;
  const std::string err = clitest::captureFd(2, [&] { rc = VdcProcessRegistry(c, VDC_SYSOBJ_RESTORE); });
  // Differs from the 2 of recordRestore, so the earlier hook cannot have answered in place of the
  // missing engine.
  EXPECT_EQ(rc, 249);
  EXPECT_NE(err.find("The registry restore failed."), std::string::npos) << err;
  c->operands = nullptr;
  c->operandCapacity = 0;
  static_cast<void>(psDisablePrivilege(SE_SECURITY_NAME));
}

// Calls the preparation step directly, in this process and without a server, so the privileges it
// needs are switched on here rather than by a command.
TEST(RegistryCommands, SystemDriveStepStagesEveryKeyForTheWalk) {
  if (geteuid() != 0) GTEST_SKIP() << "saving hives needs SeBackupPrivilege (an administrator)";
  vldtest::TempDir tmp;
  std::filesystem::create_directories(tmp.file("c"));
  vldtest::ScopedPlatform platform("C=" + tmp.file("c"), "NT");
  for (const char *name : {SE_SECURITY_NAME, SE_BACKUP_NAME}) static_cast<void>(psEnablePrivilege(name));
  // Makes sure the four machine keys exist; one already there is only opened. .DEFAULT is then the
  // single key missing in the first call.
  for (const char *key : {"SOFTWARE", "SYSTEM", "SECURITY", "SAM"}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegCloseKey(k);
  }
  // .DEFAULT is missing: the registry is not saved, and says so.
  ASSERT_EQ(RegDeleteKeyA(HKEY_USERS, ".DEFAULT"), ERROR_SUCCESS);
  // One missing key is enough for the step to report 265. The same call must give 0 once the key
  // is back, which ties the failure to that key.
  EXPECT_EQ(psPrepareSystemDriveForBackup(), 265);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, ".DEFAULT", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  RegCloseKey(k);
  EXPECT_EQ(psPrepareSystemDriveForBackup(), 0);
  for (const char *file : {"Machine/Software", "Machine/System", "Machine/Security", "Machine/Sam", "Users/Default"})
    EXPECT_TRUE(std::filesystem::exists(tmp.file(std::string("c/veld.sys/Registry/TESTPC/") + file))) << file;
  // Privileges belong to the process, so they are switched off again for the tests that run after
  // this one.
  for (const char *name : {SE_SECURITY_NAME, SE_BACKUP_NAME}) static_cast<void>(psDisablePrivilege(name));
}
