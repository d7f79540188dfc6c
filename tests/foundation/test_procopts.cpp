// The options object: creation, accessors, defaults and resets, the
// environment variables that locate the client's files, the password field
// and the drive-label list.

#include "coreinit.h"
#include "optparse.h"
#include "optshtab.h"
#include "procopts.h"
#include "testsupport.h"
#include "vdmem.h"
#include "vdpoison.h"
#include "veqnls.h"
#include "veqopqry.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifdef VD_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Takes the options object through its life: each fixture test gets a new ctCLBackup object, works
// on it through its function pointers, the plain functions or its value record, and has it deleted
// afterwards. SetUp removes the six path variables first, so paths depend on what a test sets
// itself. The last test stands outside the fixture, as it starts and ends the core on its own and
// expects no segment to remain, which an object still held by the fixture would disturb.
class OptObject : public ::testing::Test {
 protected:
  vldtest::ScopedPlatform plat;
  vldtest::ScopedEnv e1{"VLD_DIR", ""}, e2{"VLD_LOG", ""}, e3{"VLD_CONFIG", ""};
  vldtest::ScopedEnv e4{"VLDI_DIR", ""}, e5{"VLDI_LOG", ""}, e6{"VLDI_CONFIG", ""};
  optionObject *obj = nullptr;
  void SetUp() override {
    // The guards above set the variables to empty text; removing them here makes the tests start
    // with absent variables, not empty ones.
    for (const char *n : {"VLD_DIR", "VLD_LOG", "VLD_CONFIG", "VLDI_DIR", "VLDI_LOG", "VLDI_CONFIG"})
      unsetenv(n);
    obj = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj, nullptr);
  }
  // Runs even when the ASSERT in SetUp has failed; obj is null then, which delete_optionObject
  // accepts.
  void TearDown() override { delete_optionObject(obj); }
};

TEST_F(OptObject, CreationAndAccessors) {
  EXPECT_EQ(new_optionObject(9, nullptr), nullptr);
  EXPECT_EQ(new_optionObject(-1, nullptr), nullptr);
  int type = -1;
  EXPECT_EQ(obj->optGetClientType(obj, &type), 0);
  EXPECT_EQ(type, ctCLBackup);
  uint32_t env = 0, mode = 0;
  EXPECT_EQ(obj->optGetEnvFlags(obj, &env), 0);
  EXPECT_EQ(env, 0x4040040u);
  EXPECT_EQ(obj->optGetValidMode(obj, &mode), 0);
  EXPECT_EQ(mode, VALID_COMBINED);
  EXPECT_EQ(obj->optGetValues(obj), obj->values);
  EXPECT_EQ(obj->optGetLookup(obj), obj->lookup);
  EXPECT_EQ(obj->optSetClientType(obj, ctCLAPI), 0);
  EXPECT_EQ(obj->priv->clientType, CLIENT_API);
  EXPECT_EQ(obj->optSetClientType(obj, 9), 109);
  // Changes clientType alone. clitype still holds ctCLAPI, the last type accepted, which also
  // shows that the refused 9 left it untouched.
  EXPECT_EQ(obj->optSetClientAny(obj), 0);
  EXPECT_EQ(obj->priv->clientType, CLIENT_ANY);
  EXPECT_EQ(obj->priv->clitype, ctCLAPI);
  // The samples fit one rule: at least one of the low five bits must be set. 33 is 32 + 1 and
  // passes, while 32, 64 and 128 alone are refused.
  for (uint32_t ok : {1u, 2u, 4u, 8u, 16u, 31u, 255u, 33u}) EXPECT_EQ(optSetValidMode(obj, ok), 0) << ok;
  for (uint32_t bad : {0u, 32u, 64u, 128u}) EXPECT_EQ(optSetValidMode(obj, bad), 109) << bad;
  EXPECT_EQ(optGetClientType(nullptr, &type), 109);
  EXPECT_EQ(optGetValidMode(nullptr, &mode), 109);
  EXPECT_EQ(optSetDefaults(nullptr, 1), 109);
  EXPECT_EQ(optGetValues(nullptr), nullptr);
  EXPECT_EQ(optGetLookup(nullptr), nullptr);
  delete_optionObject(nullptr);
  // A record given by the caller is used and not freed with the object.
  OptionValues *mine = static_cast<OptionValues *>(std::calloc(1, sizeof(OptionValues)));
  // The defaults are written into the given record and depend on the client type: passwordAccess
  // becomes 1 here, but is 0 for the ctCLBackup object in the Defaults test.
  optionObject *other = new_optionObject(ctCLSpaceMGT, mine);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->values, mine);
  EXPECT_EQ(mine->passwordAccess, 1);
  EXPECT_EQ(mine->owner, other);
  delete_optionObject(other);
  std::free(mine);
}

TEST_F(OptObject, Defaults) {
  OptionValues *v = obj->values;
  EXPECT_EQ(v->commMethod, 1);
  EXPECT_EQ(v->compressal, 1);
  EXPECT_STREQ(v->language, "vdcameng.txt");
  EXPECT_EQ(v->msgMode, 4);
  EXPECT_STREQ(v->pipeName, "\\PIPE\\RERERIZ");
  EXPECT_STREQ(v->netbiosName, "VELD");
  EXPECT_STREQ(v->serverbiosName, "VELDSERV1");
  EXPECT_STREQ(v->servqueueName, "\\QUEUES\\VELD\\RERERIZ");
  EXPECT_STREQ(v->serverName, "RERERIZ");
  EXPECT_EQ(v->tcpPortNum, 1500);
  // 32768 is 32 * 1024. Likewise 31744 is 31 * 1024, 2072576 is 2024 * 1024 and 2097152 is 2 *
  // 1024 * 1024.
  EXPECT_EQ(v->tcpWindowSize, 32768);
  EXPECT_EQ(v->tcpBuffSize, 31744u);
  EXPECT_EQ(v->ipxServerSock0, 0x85);
  EXPECT_EQ(v->ipxServerSock1, 0x22);
  EXPECT_EQ(v->maxTxnByteLimit, 2072576);
  EXPECT_EQ(v->comfirmFileSize, 2097152);
  EXPECT_STREQ(v->vldcDefaultCommand, "LOOP");
  EXPECT_EQ(v->scheduledRuns, 10000);
  EXPECT_EQ(v->schedLogDisposition, 'D');
  EXPECT_EQ(v->maxCmdRetries, 2);
  EXPECT_EQ(v->retryPeriod, 20);
  EXPECT_EQ(v->querySchedPeriod, 12);
  EXPECT_EQ(v->tcpClientPortNum, 1501);
  // 0 would be a valid descriptor, so zeroed memory is not enough to say that none is open.
  EXPECT_EQ(v->mfsDevFd, -1);
  EXPECT_EQ(v->stubNotify, -1);
  EXPECT_EQ(v->httpPort, 1581);
  EXPECT_EQ(v->remoteAccessMask, 0xFFFF);
  EXPECT_EQ(v->fastQueryBackup, 2);
  EXPECT_EQ(v->useUnicodeFileNames, 0);
  EXPECT_EQ(v->owner, obj);
  EXPECT_EQ(v->passwordAccess, 0);
}

// The last argument sets the depth of the reset. With 0 the language, queue name, date format,
// default server and trace file survive; with 1 the language, date format, default server and
// trace file go back to their start values. The two lists are gone after 0 already, so a pointer
// into them must not be kept across any reset.
TEST_F(OptObject, PartialResetKeepsSomeFieldsAndFreesTheLists) {
  OptionValues *v = obj->values;
  ASSERT_EQ(optParseOptionLine(obj, "DATEFORMAT 3", 1, SRC_FILE), 0);
  ASSERT_EQ(optParseOptionLine(obj, "QUIET", 1, SRC_FILE), 0);
  ASSERT_EQ(optParseOptionLine(obj, "EXCLUDE C:\\X", 1, SRC_FILE), 0);
  ASSERT_EQ(optParseOptionLine(obj, "INCLEXCL C:\\X.TXT", 1, SRC_FILE), 0);
  std::strcpy(v->language, "C:\\VELD\\vdcdeu.txt");
  std::strcpy(v->servqueueName, "Q");
  std::strcpy(v->defaultServerName, "DEF");
  std::strcpy(v->traceFileName, "trace.out");
  ASSERT_EQ(optSetDefaults(obj, 0), 0);
  EXPECT_STREQ(v->language, "C:\\VELD\\vdcdeu.txt");
  EXPECT_STREQ(v->servqueueName, "Q");
  EXPECT_EQ(v->date_format, 3);
  EXPECT_STREQ(v->defaultServerName, "DEF");
  EXPECT_STREQ(v->traceFileName, "trace.out");
  EXPECT_EQ(v->msgMode, 4);
  // Not the start value: a new object has 0 here.
  EXPECT_EQ(v->useUnicodeFileNames, 1);
  EXPECT_EQ(v->fileInExList, nullptr);
  EXPECT_EQ(v->inclExcl, nullptr);
  ASSERT_EQ(optSetDefaults(obj, 1), 0);
  EXPECT_STREQ(v->language, "vdcameng.txt");
  EXPECT_EQ(v->date_format, 0);
  EXPECT_STREQ(v->defaultServerName, "");
  EXPECT_STREQ(v->traceFileName, "");
}

TEST_F(OptObject, PathsFromTheEnvironment) {
  OptionValues *v = obj->values;
  ASSERT_EQ(optSetPathsFromEnv(obj), 0);
  EXPECT_STREQ(v->vd_dir, "");
  EXPECT_STREQ(v->language, "vdcameng.txt");
  EXPECT_STREQ(v->error_log, "vlderror.log");
  {
    vldtest::ScopedEnv dir("VLD_DIR", "C:\\Veld\\");
    ASSERT_EQ(optSetPathsFromEnv(obj), 0);
    EXPECT_STREQ(v->vd_dir, "C:\\Veld");
    EXPECT_STREQ(v->language, "C:\\Veld\\vdcameng.txt");
    EXPECT_STREQ(v->vd_log, "C:\\Veld");
    EXPECT_STREQ(v->error_log, "C:\\Veld\\vlderror.log");
    // VLD_DIR is still set, so this shows that VLD_LOG takes precedence for the log folder.
    vldtest::ScopedEnv log("VLD_LOG", "D:\\Logs\\");
    ASSERT_EQ(optSetPathsFromEnvArg(obj, "ignored"), 0);
    EXPECT_STREQ(v->vd_log, "D:\\Logs");
    EXPECT_STREQ(v->error_log, "D:\\Logs\\vlderror.log");
  }
  // Host folders are joined with the host's separator, never mixed.
  {
    vldtest::ScopedEnv dir("VLD_DIR", "/opt/veld/build");
    vldtest::ScopedEnv log("VLD_LOG", "/home/ann/.veld/");
    ASSERT_EQ(optSetPathsFromEnv(obj), 0);
    EXPECT_STREQ(v->language, "/opt/veld/build/vdcameng.txt");
    EXPECT_STREQ(v->error_log, "/home/ann/.veld/vlderror.log");
  }
  // The programming-interface client reads the VLDI_ forms and its own log name.
  optionObject *api = new_optionObject(ctCLAPI, nullptr);
  vldtest::ScopedEnv idir("VLDI_DIR", "E:\\Api");
  vldtest::ScopedEnv iconf("VLDI_CONFIG", "E:\\Api\\api.opt");
  // Must not show up in any result below. VLDI_LOG is not set, so the error log goes to the
  // VLDI_DIR folder.
  vldtest::ScopedEnv plain("VLD_DIR", "C:\\Plain");
  ASSERT_EQ(optSetPathsFromEnv(api), 0);
  EXPECT_STREQ(api->values->vd_dir, "E:\\Api");
  EXPECT_STREQ(api->values->vd_config, "E:\\Api\\api.opt");
  EXPECT_STREQ(api->values->error_log, "E:\\Api\\vdierror.log");
  delete_optionObject(api);
}

// The programming-interface client's folder comes from its installation's
// registry value when no variable names it.
TEST_F(OptObject, ApiFolderFromTheRegistry) {
  // The old text proves that the call empties the buffer when it finds no key, rather than leaving
  // it as it was.
  char path[256] = "junk";
  psGetApiPath(path, sizeof path);
  EXPECT_STREQ(path, "");  // no Api key

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NEB\\VELD\\CurrentVersion\\Api", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char api[] = "F:\\VeldApi\\";
  // sizeof counts the terminating zero, which the length of a REG_SZ value has to include.
  ASSERT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(api), sizeof api),
            ERROR_SUCCESS);
  RegCloseKey(key);
  psGetApiPath(path, sizeof path);
  // The value comes back as stored, with its last backslash; optSetPathsFromEnv cuts that off,
  // giving F:\VeldApi below.
  EXPECT_STREQ(path, api);

  optionObject *apiObj = new_optionObject(ctCLAPI, nullptr);
  ASSERT_EQ(optSetPathsFromEnv(apiObj), 0);
  EXPECT_STREQ(apiObj->values->vd_dir, "F:\\VeldApi");
  EXPECT_STREQ(apiObj->values->error_log, "F:\\VeldApi\\vdierror.log");
  {
    vldtest::ScopedEnv idir("VLDI_DIR", "E:\\Api");
    // Emptied so that the folder found afterwards must come from this call. The registry value
    // still exists, so VLDI_DIR takes precedence over it.
    apiObj->values->vd_dir[0] = 0;
    ASSERT_EQ(optSetPathsFromEnv(apiObj), 0);
    EXPECT_STREQ(apiObj->values->vd_dir, "E:\\Api");
  }
  delete_optionObject(apiObj);
  // Other client types never read it.
  ASSERT_EQ(optSetPathsFromEnv(obj), 0);
  EXPECT_STREQ(obj->values->vd_dir, "");
}

TEST_F(OptObject, PasswordIsUpperCasedAndBounded) {
  // The 99 letters are cut to 64 and the result is still 0, so a caller cannot tell from it that
  // text was lost. The PASSWORD row of the definition table has the same limit: 64 characters in a
  // buffer of 65.
  char text[100];
  std::memset(text, 'a', 99);
  text[99] = 0;
  ASSERT_EQ(optSetPassword(obj, text), 0);
  EXPECT_EQ(std::strlen(obj->values->curVerifier), 64u);
  EXPECT_EQ(obj->values->curVerifier[0], 'A');
  EXPECT_EQ(optSetPassword(nullptr, text), 109);
}

TEST_F(OptObject, DriveLabelsAndDuplicates) {
  // New entries go to the end, so head stays on F through all three calls. The drive letter is
  // upper-cased, and a backslash after the colon is accepted.
  DriveLabelEntry *head = nullptr;
  ASSERT_EQ(optAddDriveLabel(obj, "f:", "SYS", &head), 0);
  ASSERT_EQ(optAddDriveLabel(obj, "d:", "DATA", &head), 0);
  ASSERT_EQ(optAddDriveLabel(obj, "e:\\", "SYS", &head), 0);
  EXPECT_EQ(head->drive, 'F');
  // F and E both carry SYS, so the first and third entries are flagged. DATA stands only on D's
  // own entry, which does not count as its duplicate.
  EXPECT_EQ(optChkDupFsName(obj, "E:", "SYS", &head), 1);
  EXPECT_EQ(head->duplicate, 1);
  EXPECT_EQ(head->next->duplicate, 0);
  EXPECT_EQ(head->next->next->duplicate, 1);
  EXPECT_EQ(optChkDupFsName(obj, "D:", "DATA", &head), 0);
  EXPECT_EQ(head->next->duplicate, 0);
  obj->values->fsnameList = head;  // released with the record
}

TEST_F(OptObject, CurrentObject) {
  EXPECT_EQ(optGetCurrentObj(), nullptr);
  EXPECT_EQ(optGetCurrentValues(), nullptr);
  ASSERT_EQ(optParseOptionLine(obj, "ERRORLOGRETENTION 30 S", 1, SRC_FILE), 0);
  optSetCurrentObj(obj);
  EXPECT_EQ(optGetCurrentObj(), obj);
  EXPECT_EQ(optGetCurrentValues(), obj->values);
  // The message layer's log settings follow the installed object: they
  // read its values, so a value set later counts at once.
  const NlsLogSettings *logs = nlGetLogSettings();
  ASSERT_NE(logs, nullptr);
  EXPECT_EQ(nlLogRetentionDays(logs), 30);
  EXPECT_EQ(nlLogSaveSelector(logs), 'S');
  // Compares addresses: the settings refer to the name inside the record, not to a copy.
  EXPECT_EQ(logs->schedLogName, obj->values->schedLogName);
  ASSERT_EQ(optParseOptionLine(obj, "ERRORLOGRETENTION 7 D", 1, SRC_APPL), 0);
  EXPECT_EQ(nlLogRetentionDays(logs), 7);
  // Deleting the installed object also uninstalls it. Both lookups give null afterwards instead of
  // a dangling pointer, and the object installed before does not come back.
  optionObject *other = new_optionObject(0, nullptr);
  optSetCurrentObj(other);
  delete_optionObject(other);
  EXPECT_EQ(optGetCurrentObj(), nullptr);
  EXPECT_EQ(nlGetLogSettings(), nullptr);
}

// Several options objects alive at once spread over more than two segments
// of the tracked allocator. Neither while they live, nor after they are
// deleted (their segments stay for reuse), nor after the core shut-down may
// the leak checker find anything.
TEST(OptObjects, FourAliveAtOnceLeaveNoLeak) {
  vldtest::ScopedPlatform plat;
  ASSERT_EQ(coreGlobalInit(), 0);
  optionObject *objs[4] = {};
  for (optionObject *&o : objs) {
    o = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(optSetDefaults(o, 1), 0);
    ASSERT_EQ(optParseOptionLine(o, "COMPRESSION YES", 1, SRC_FILE), 0);
    ASSERT_EQ(optParseOptionLine(o, "EXCLUDE ?:\\...\\*.tmp", 1, SRC_FILE), 0);
    // The server's NO replaces the YES from the file because COMPRESSION is open to the server;
    // TCPPORT is not, so its value is refused.
    EXPECT_EQ(optApplyServerOption(o, OPT_COMPRESSION, "NO", 1), 0);
    EXPECT_EQ(optApplyServerOption(o, OPT_TCPPORT, "1600", 1), RC_OPT_SERVER_NOT_ALLOWED);
  }
  VdmemStats s;
  vdmemValidate();
  vdmemGetStats(&s);
  EXPECT_GT(s.segments, 2);
  for (optionObject *o : objs) EXPECT_EQ(o->values->compression, 0);
#ifdef VD_ASAN
  // This form of the check returns a nonzero result for leaks and lets the process go on, so it
  // can be repeated at each stage.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  for (optionObject *&o : objs) {
    delete_optionObject(o);
    o = nullptr;  // the freed segments are now reachable through the allocator only
  }
  vdmemValidate();
  vdmemGetStats(&s);
  // Deleting the objects does not bring the segment count down to 0; that is expected only after
  // coreGlobalTerm.
  EXPECT_GT(s.segments, 2);
#ifdef VD_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  EXPECT_EQ(coreGlobalTerm(), 0);
  vdmemValidate();
  vdmemGetStats(&s);
  EXPECT_EQ(s.segments, 0);
  EXPECT_EQ(s.directBlocks, 0);
#ifdef VD_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

} // namespace
