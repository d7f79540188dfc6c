// The CPI-C method end to end against the test server taking the
// conversations of a partner LU through our CPI-C library, the loading of
// that library by name (a missing entry point, a later load that tries
// again), the allocation retried once, unknown partners, the mapping of
// CPI-C return codes, the send type of each conversation, and calls that
// complete later (the wait for their event and its error roads).

#include "method_support.h"

#include "commcpic.h"
#include "mempool.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "trace.h"
#include "vdrc.h"
#include "wcpic.h"
#include "winhandle.h"
#include "winlib.h"
#include "winproc.h"
#include "winsync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace sesstest;

namespace {

std::string libraryFolder(const char *variant) {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/wcpic/" + variant;
}

constexpr char kLu[] = "NETA.VLDSRV";
constexpr char kTp[] = "VELDTP";

class CpicTest : public MethodTest {
 protected:
  CpicTest() : MethodTest(COMM_CPIC) {}
  void SetUp() override {
    useLibrary("complete");
    MethodTest::SetUp();
    setPartner(kLu, kTp);
  }
  void TearDown() override {
    MethodTest::TearDown(); // unloads the library
    unsetenv("VLDPLAT_LIBPATH");
  }
  static void useLibrary(const char *variant) { setenv("VLDPLAT_LIBPATH", libraryFolder(variant).c_str(), 1); }
  void setPartner(const char *lu, const char *tp, const char *dest = "") {
    std::snprintf(values()->partner_LU_name, sizeof values()->partner_LU_name, "%s", lu);
    std::snprintf(values()->TP_name, sizeof values()->TP_name, "%s", tp);
    std::snprintf(values()->sym_dest_name, sizeof values()->sym_dest_name, "%s", dest);
  }
  void startServer(const std::string &dest = "", int refusals = 0) {
    MethodTest::startServer([&] { return vldsrv::newCpicListener(kLu, kTp, dest, refusals); });
  }
  // A comm object of the method with the options applied, loaded.
  CommObj *loadedComm(int expectRc = 0) {
    const int pool = mempoolCreate(4);
    pools_.push_back(pool);
    CommObj *c = new_CommObj(pool, nullptr);
    EXPECT_EQ(setCommInfo(c, values(), COMM_CPIC), 0);
    EXPECT_EQ(commLoadMethod(c, COMM_CPIC), expectRc);
    return c;
  }
  ~CpicTest() override {
    for (int p : pools_) mempoolDestroy(p);
  }

  std::vector<int> pools_;
};

TEST_F(CpicTest, SignOnOptionSetBigVerbsAndSignOff) {
  startServer();
  endToEnd();
  EXPECT_EQ(listener->attaches(), 1);
}

TEST_F(CpicTest, SymbolicDestinationSuppliesPartnerAndTp) {
  startServer("VLDDEST");
  setPartner("", "", "VLDDEST"); // side information names both
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  EXPECT_EQ(signOn(S), 0);
  EXPECT_EQ(S->sessClose(S), 0);
  // A destination without side information fails at initialisation.
  setPartner(kLu, kTp, "NODEST");
  sessObj *T = newSession();
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->sessOpen(T), -215); // program parameter check
}

TEST_F(CpicTest, AllocationRetriedOnceOnly) {
  // One refusal to be retried: the second attach is taken.
  startServer("", 1);
  LogCapture log;
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  EXPECT_EQ(listener->attaches(), 2);
  EXPECT_EQ(signOn(S), 0);
  EXPECT_TRUE(log.has("The conversation could not be allocated: CM_ALLOCATE_FAILURE_RETRY (2).\n", false));
  EXPECT_FALSE(log.has("The conversation could not be allocated: CM_ALLOCATE_FAILURE_RETRY (2).\n", true));
  S->sessClose(S);
  listener->stop();
  server->stop();

  // Two refusals: the retry is the last attempt.
  server.reset();
  startServer("", 2);
  sessObj *T = newSession();
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->sessOpen(T), -201);
  EXPECT_EQ(listener->attaches(), 2);
  EXPECT_EQ(listener->connectionsRelayed(), 0);
  EXPECT_TRUE(log.has("The conversation could not be allocated: CM_ALLOCATE_FAILURE_RETRY (2).\n", true));
}

TEST_F(CpicTest, UnknownOrMissingPartner) {
  startServer();
  struct Case {
    const char *lu, *tp;
    int rc;
  } cases[] = {
      {"NETA.NOSUCH", kTp, -201},  // no such partner LU: allocation failure, no retry
      {kLu, "OTHERTP", -206},      // the partner does not know the TP
      {"", kTp, RC_CPIC_NO_PARTNER},
      {kLu, "", RC_CPIC_NO_TPNAME},
      {"../lu/" , kTp, -201},     // not a name of the table
  };
  for (const Case &k : cases) {
    setPartner(k.lu, k.tp);
    sessObj *S = newSession();
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->sessOpen(S), k.rc) << k.lu << " " << k.tp;
  }
  EXPECT_EQ(listener->connectionsRelayed(), 0);
  EXPECT_EQ(listener->attaches(), 1); // only the partner LU that exists saw an attach
}

TEST_F(CpicTest, MissingEntryPointFailsInitAndALaterLoadTriesAgain) {
  LogCapture log;
  useLibrary("nosend");
  loadedComm(RC_CPIC_ENTRY_MISSING);
  EXPECT_TRUE(log.has("CPI-C entry point cmsend is missing.\n", false));
  EXPECT_TRUE(log.has("CPI-C entry point cmsrt found.\n", false));
  // Still without it: the init runs again and fails again.
  loadedComm(RC_CPIC_ENTRY_MISSING);
  // No library at all.
  setenv("VLDPLAT_LIBPATH", "/nonexistent", 1);
  loadedComm(RC_CPIC_LIB_NOT_FOUND);
  EXPECT_TRUE(log.has("The CPI-C library WCPIC32.DLL was not found.\n", false));
  // The complete library, put in place later, is loaded and the method works.
  useLibrary("complete");
  startServer();
  loadedComm(0);
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  EXPECT_EQ(signOn(S), 0);
}

TEST_F(CpicTest, LibraryWithoutEventCallsLoads) {
  useLibrary("noevent");
  LogCapture log;
  startServer();
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  EXPECT_TRUE(log.has("CPI-C entry point WinCPICSetEvent is missing.\n", false));
  EXPECT_TRUE(log.has(
      "The CPI-C library has no event calls; incomplete calls are waited for without events.\n", false));
  ASSERT_EQ(S->sessOpen(S), 0);
  EXPECT_EQ(signOn(S), 0);
}

TEST_F(CpicTest, SendTypeBelongsToOneConversation) {
  startServer();
  LogCapture log;
  const char *handOver = "CpicFlush: this send hands the turn to the server.\n";
  // A conversation closed with data still buffered sends them with the
  // deallocation (send type 4).
  CommObj *a = loadedComm();
  ASSERT_EQ(a->commFunc.commOpen(a), 0);
  const uint8_t bytes[] = {0, 4, 0x1D, 0xA5};
  ASSERT_EQ(a->commFunc.commWrite(a, bytes, sizeof bytes), 0);
  ASSERT_EQ(a->commFunc.commClose(a), 0);
  EXPECT_TRUE(log.has("CpicClose: sending the data still buffered and deallocating.\n", false));
  EXPECT_FALSE(log.has(handOver, false));
  ASSERT_TRUE(server->waitClosed(1));
  // The next conversation's flush still hands the turn over.
  CommObj *b = loadedComm();
  ASSERT_EQ(b->commFunc.commOpen(b), 0);
  ASSERT_EQ(b->commFunc.commWrite(b, bytes, sizeof bytes), 0);
  ASSERT_EQ(b->commFunc.commFlush(b), 0);
  EXPECT_TRUE(log.has(handOver, false));
  b->commFunc.commClose(b);
}

TEST_F(CpicTest, FailuresReachTheSessionAsClientCodes) {
  startServer();
  CommObj *c = loadedComm();
  ASSERT_EQ(c->commFunc.commOpen(c), 0);
  listener->stop(); // the partner goes away
  server->stop();
  const uint8_t bytes[512] = {};
  int rc = 0;
  for (int i = 0; i < 50 && rc == 0; ++i) {
    rc = c->commFunc.commWrite(c, bytes, sizeof bytes);
    if (rc == 0) rc = c->commFunc.commFlush(c);
  }
  EXPECT_EQ(rc, -211); // resource failure, never the CPI-C code 26
  // The conversation is no longer used.
  EXPECT_EQ(c->commFunc.commWrite(c, bytes, 1), RC_CPIC_NOT_ACTIVE);
  uint8_t in[4];
  EXPECT_EQ(c->commFunc.commRead(c, in, sizeof in), RC_CPIC_NOT_ACTIVE);
  EXPECT_EQ(c->commFunc.commClose(c), 0);
  EXPECT_EQ(c->commFunc.commClose(c), RC_CPIC_NOT_ALLOCATED);
}

TEST(CpicCodes, ReturnCodesAndTexts) {
  LogCapture log;
  const std::pair<int, int> map[] = {{0, 0},     {1, -201},  {2, -201},  {3, -202},   {5, -203},   {6, -204},
                                     {7, -205},  {8, -205},  {9, -206},  {10, -207},  {11, -207},  {19, -208},
                                     {20, -209}, {21, -210}, {23, -210}, {26, -211},  {27, -211},  {17, -212},
                                     {18, -212}, {31, -212}, {32, -213}, {34, -213},  {25, -214},  {24, -215},
                                     {28, -216}, {4, -217},  {35, -217}, {-218, -218}, {-219, -219}, {-1, -217}};
  for (auto [cpic, client] : map) EXPECT_EQ(cpicMapRc(cpic), client) << cpic;
  EXPECT_STREQ(cpicRcText(0), "CM_OK");
  EXPECT_STREQ(cpicRcText(1), "CM_ALLOCATE_FAILURE_NO_RETRY");
  EXPECT_STREQ(cpicRcText(5), "CM_PIP_NOT_SPECIFIED_CORRECTLY");
  EXPECT_STREQ(cpicRcText(30), "CM_DEALLOCATED_ABEND_SVC");
  EXPECT_STREQ(cpicRcText(35), "CM_OPERATION_INCOMPLETE");
  EXPECT_STREQ(cpicRcText(37), "CM_OPERATION_NOT_ACCEPTED");
  EXPECT_STREQ(cpicRcText(36), "CPI-C return code 36");
  CpicConversation cv{};
  const uint8_t id[8] = {0x01, 0xAB, 0, 0xFF, 0x10, 0x20, 0x30, 0x7E};
  std::memcpy(cv.convId, id, 8);
  EXPECT_STREQ(cpicConvIdText(&cv), "01AB00FF1020307E");
}

TEST_F(CpicTest, OptionBlockAndMethodTable) {
  std::snprintf(values()->modeName, sizeof values()->modeName, "#INTER");
  values()->dCPICBufSize = 4096;
  CommObj *c = loadedComm();
  EXPECT_EQ(c->slots.open, CpicOpen);
  EXPECT_EQ(c->slots.abort, CpicAbort);
  EXPECT_EQ(c->slots.term, CpicTerm);
  char text[65] = {};
  uint32_t size = 0;
  ASSERT_EQ(c->commFunc.commGetOption(c, CPICITEM_PARTNERLU, text), 1);
  EXPECT_STREQ(text, kLu);
  ASSERT_EQ(c->commFunc.commGetOption(c, CPICITEM_TPNAME, text), 1);
  EXPECT_STREQ(text, kTp);
  ASSERT_EQ(c->commFunc.commGetOption(c, CPICITEM_MODENAME, text), 1);
  EXPECT_STREQ(text, "#INTER");
  ASSERT_EQ(c->commFunc.commGetOption(c, CPICITEM_BUFFERSIZE, &size), 1);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(c->commFunc.commGetOption(c, 5, text), 0);
  char longName[18];
  std::memset(longName, 'X', sizeof longName);
  ASSERT_EQ(c->commFunc.commSetOption(c, CPICITEM_PARTNERLU, longName), 1);
  ASSERT_EQ(c->commFunc.commGetOption(c, CPICITEM_PARTNERLU, text), 1);
  EXPECT_EQ(std::strlen(text), 17u); // the terminator stays
}

} // namespace

// Calls that complete later: the library answers CM_OPERATION_INCOMPLETE,
// and the method waits for the conversation's event in steps, then takes
// the call's result from cmwait; without a signal the steps end at their
// bound; without event calls, and with a failing cmwait, the wait's error
// roads.
namespace {

class CpicLaterTest : public CpicTest {
 protected:
  void TearDown() override {
    cpicSetEventWait(600, 1000);
    unsetenv("VLDPLAT_CPIC_COMPLETION");
    CpicTest::TearDown();
  }
  static void completeCalls(const char *mode) { setenv("VLDPLAT_CPIC_COMPLETION", mode, 1); }
};

template <typename F> F entry(HMODULE m, const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(m, name)));
}

// The library driven directly: started, with one conversation that holds
// an event of the platform layer.
struct DirectConversation {
  DirectConversation() {
    lib = LoadLibraryA("WCPIC32.DLL");
    if (!lib) return;
    startup = entry<WinCPICStartupFn>(lib, "WinCPICStartup");
    cleanup = entry<WinCPICCleanupFn>(lib, "WinCPICCleanup");
    init = entry<CmInitFn>(lib, "cminit");
    setEvent = entry<WinCPICSetEventFn>(lib, "WinCPICSetEvent");
    setMode = entry<CmConvIntFn>(lib, "cmspm");
    wait = entry<CmConvIntFn>(lib, "cmwait");
    if (!startup || !cleanup || !init || !setEvent || !setMode || !wait) return;
    WCPICDATA data{};
    if (startup(0x0001, &data) != 0) return;
    unsigned char blanks[9] = "        ";
    CM_INT32 rc = -1;
    init(conv, blanks, &rc);
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (rc != CM_OK || !event) return;
    setEvent(conv, event, &rc);
    ready = rc == CM_OK;
  }
  ~DirectConversation() {
    if (cleanup) cleanup();
    if (event) CloseHandle(event);
    if (lib) FreeLibrary(lib);
  }
  // Sets the processing mode; the call's return code.
  CM_INT32 call() {
    CM_INT32 rc = -1, value = CM_NON_BLOCKING;
    setMode(conv, &value, &rc);
    return rc;
  }

  HMODULE lib = nullptr;
  WinCPICStartupFn startup = nullptr;
  WinCPICCleanupFn cleanup = nullptr;
  CmInitFn init = nullptr;
  WinCPICSetEventFn setEvent = nullptr;
  CmConvIntFn setMode = nullptr, wait = nullptr;
  unsigned char conv[8] = {};
  HANDLE event = nullptr;
  bool ready = false;
};

}  // namespace

TEST_F(CpicLaterTest, TheLibrarySignalsTheEventOfACallThatCompletesLater) {
  completeCalls("later");
  DirectConversation d;
  ASSERT_TRUE(d.ready);
  EXPECT_EQ(d.call(), CM_OPERATION_INCOMPLETE);
  // A second call before the first was waited for is refused.
  EXPECT_EQ(d.call(), CM_PROGRAM_STATE_CHECK);
  EXPECT_EQ(WaitForSingleObject(d.event, INFINITE), WAIT_OBJECT_0);
  CM_INT32 rc = -1, convRc = -1;
  d.wait(d.conv, &convRc, &rc);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(convRc, CM_OK);
  // Nothing outstanding now: cmwait answers at once, the event stays clear.
  d.wait(d.conv, &convRc, &rc);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(WaitForSingleObject(d.event, 0), WAIT_TIMEOUT);
}

TEST_F(CpicLaterTest, EveryCallOfASessionWaitsForItsEvent) {
  completeCalls("later");
  LogCapture log;
  startServer();
  endToEnd();
  EXPECT_TRUE(log.has("psConvInit: conversation event: CM_OK (0).\n", false));
  EXPECT_FALSE(log.has("The conversation event could not be taken back: CM_PRODUCT_SPECIFIC_ERROR.\n", false));
  for (const auto &line : log.lines) EXPECT_EQ(line.second.find("Waiting for the conversation failed"), std::string::npos);
}

TEST_F(CpicLaterTest, AnEventNeverSignalledIsWaitedForUpToTheBoundThenCmwaitAnswers) {
  completeCalls("unsignalled");
  {
    DirectConversation d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.call(), CM_OPERATION_INCOMPLETE);
    CM_INT32 rc = -1, convRc = -1;
    d.wait(d.conv, &convRc, &rc);  // the work is done when cmwait returns
    EXPECT_EQ(convRc, CM_OK);
    EXPECT_EQ(WaitForSingleObject(d.event, 0), WAIT_TIMEOUT);
  }
  cpicSetEventWait(3, 1);
  startServer();
  endToEnd();
}

TEST_F(CpicLaterTest, WithoutEventCallsTheResultComesFromCmwait) {
  completeCalls("later");
  useLibrary("noevent");
  LogCapture log;
  startServer();
  endToEnd();
  EXPECT_TRUE(log.has("The conversation event could not be taken back: CM_PRODUCT_SPECIFIC_ERROR.\n", false));
  EXPECT_TRUE(log.has("psConvInit: conversation event: CM_PRODUCT_SPECIFIC_ERROR (20).\n", true));
}

TEST_F(CpicLaterTest, AFailingCmwaitReplacesTheCallsResult) {
  completeCalls("waitfails");
  LogCapture log;
  startServer();
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->sessOpen(S), cpicMapRc(CM_PRODUCT_SPECIFIC_ERROR));
  EXPECT_TRUE(log.has("Waiting for the conversation failed: CM_PRODUCT_SPECIFIC_ERROR.\n", false));
  EXPECT_EQ(listener->attaches(), 0);
}
