// Core start-up and shut-down: the order of the steps, that every step finds
// the allocator and the pools ready, and that shut-down frees every pool and
// tracked block still held.

#include "coreinit.h"
#include "mempool.h"
#include "trace_capture.h"
#include "vdmem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_order;
void *g_nlsData = nullptr;
int g_nlsPool = MEMPOOL_INVALID;

// Each step records itself; the message layer's steps allocate the way the
// real one does, so the test sees that the allocator and pools are ready.
void commClear() { g_order.push_back("commClearShutdownTable"); }
void commInit() { g_order.push_back("commInitLock"); }
void fioInit() { g_order.push_back("fioInitLock"); }
void nlInit() {
  g_order.push_back("nlGlobalInit");
  g_nlsData = vdmemCalloc(1, 7344, __FILE__, __LINE__);
  g_nlsPool = mempoolCreate(4);
}
void commShutdown() {
  g_order.push_back("commRunShutdownHandlers");
  // Shutdown handlers still find memory and pools.
  EXPECT_NE(mempoolAlloc(g_nlsPool, 10), nullptr);
}
void nlTerm() {
  g_order.push_back("nlGlobalTerm");
  vdmemFree(g_nlsData, __FILE__, __LINE__);
}
void commTerm() { g_order.push_back("commTermLock"); }
void fioTerm() { g_order.push_back("fioTermLock"); }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_order.clear();
    coreSetStep(CORE_STEP_COMM_CLEAR_SHUTDOWN_TABLE, commClear);
    coreSetStep(CORE_STEP_COMM_INIT_LOCK, commInit);
    coreSetStep(CORE_STEP_FIO_INIT_LOCK, fioInit);
    coreSetStep(CORE_STEP_NL_GLOBAL_INIT, nlInit);
    coreSetStep(CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS, commShutdown);
    coreSetStep(CORE_STEP_NL_GLOBAL_TERM, nlTerm);
    coreSetStep(CORE_STEP_COMM_TERM_LOCK, commTerm);
    coreSetStep(CORE_STEP_FIO_TERM_LOCK, fioTerm);
  }
  void TearDown() override {
    for (int i = 0; i < CORE_STEP_COUNT; i++) coreSetStep(static_cast<CoreStepId>(i), nullptr);
  }
};

TEST_F(StartupTest, StepsRunInOrderBothWays) {
  EXPECT_EQ(coreGlobalInit(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"commClearShutdownTable", "commInitLock",
                                               "fioInitLock", "nlGlobalInit"}));
  ASSERT_NE(g_nlsData, nullptr);
  ASSERT_NE(g_nlsPool, MEMPOOL_INVALID);
  g_order.clear();
  EXPECT_EQ(coreGlobalTerm(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"commRunShutdownHandlers", "nlGlobalTerm",
                                               "commTermLock", "fioTermLock"}));
}

TEST_F(StartupTest, ShutdownFreesWhatIsStillHeld) {
  vldtest::TraceCapture trace;
  coreGlobalInit();
  for (int i = 0; i < 40; i++) {
    int pool = mempoolCreate(i % 8);
    for (int k = 0; k < 30; k++) ASSERT_NE(mempoolAlloc(pool, 50 + k), nullptr);
  }
  for (int i = 0; i < 2000; i++) ASSERT_NE(vdmemAlloc(1 + i % 3000, __FILE__, __LINE__), nullptr);
  ASSERT_NE(vdmemAlloc(500000, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(coreGlobalTerm(), 0);  // the leak checker reports anything left
  VdmemStats s;
  vdmemValidate();
  vdmemGetStats(&s);
  EXPECT_EQ(s.segments, 0);
  EXPECT_EQ(s.directBlocks, 0);
  EXPECT_EQ(mempoolEntryCount(), 0);
  EXPECT_TRUE(trace.errorLog.empty());
}

TEST_F(StartupTest, EmptySlotsAreSkippedAndTheCoreStartsAgain) {
  TearDown();  // no later-layer modules in this program
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(coreGlobalInit(), 0);
    int pool = mempoolCreate(1);
    EXPECT_EQ(pool, 1);  // a fresh table every time
    EXPECT_NE(vdmemStrdup("node", __FILE__, __LINE__), nullptr);
    EXPECT_EQ(coreGlobalTerm(), 0);
  }
  EXPECT_TRUE(g_order.empty());
}

}  // namespace
