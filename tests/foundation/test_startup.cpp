// Core start-up and shut-down: the order of the steps, that every step finds
// the allocator, the pools and the message layer as it needs them, and that
// shut-down frees every pool and tracked block still held.

#include "coreinit.h"
#include "mempool.h"
#include "vdmem.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_order;
int g_commPool = MEMPOOL_INVALID;

bool messageLayerUp() { return nlGetGlobal()->privData != nullptr; }

// Each step records itself and what it finds: the allocator and the pools
// exist before the first one, the message layer comes after the locks and
// is still there for the shutdown handlers.
void commClear() {
  g_order.push_back("commClearShutdownTable");
  g_commPool = mempoolCreate(4);
  EXPECT_NE(g_commPool, MEMPOOL_INVALID);
  EXPECT_FALSE(messageLayerUp());
}
void commInit() { g_order.push_back("commInitLock"); }
void fioInit() { g_order.push_back("fioInitLock"); }
void commShutdown() {
  g_order.push_back("commRunShutdownHandlers");
  EXPECT_TRUE(messageLayerUp());
  EXPECT_NE(mempoolAlloc(g_commPool, 10), nullptr);
}
void commTerm() {
  g_order.push_back("commTermLock");
  EXPECT_FALSE(messageLayerUp());
}
void fioTerm() { g_order.push_back("fioTermLock"); }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_order.clear();
    coreSetStep(CORE_STEP_COMM_CLEAR_SHUTDOWN_TABLE, commClear);
    coreSetStep(CORE_STEP_COMM_INIT_LOCK, commInit);
    coreSetStep(CORE_STEP_FIO_INIT_LOCK, fioInit);
    coreSetStep(CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS, commShutdown);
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
                                               "fioInitLock"}));
  EXPECT_TRUE(messageLayerUp());
  g_order.clear();
  EXPECT_EQ(coreGlobalTerm(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"commRunShutdownHandlers", "commTermLock",
                                               "fioTermLock"}));
  EXPECT_FALSE(messageLayerUp());
}

TEST_F(StartupTest, ShutdownFreesWhatIsStillHeld) {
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
