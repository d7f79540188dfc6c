// The restore's busy flag: while a run goes over the restore list, filling
// the list (from one of the run's callbacks) is a misuse that stops the
// program where it happens in a debug build.

#include "engine_support.h"

#include "restint.h"
#include "restore.h"
#include "vdrc.h"

#include <gtest/gtest.h>

using enginetest::EngineFixture;

TEST(RestoreBusy, FillingTheListWhileARunGoesOverItIsStoppedThere) {
  EngineFixture f;
  ASSERT_TRUE(f.start());
  restObj *ctx = restNewCtx(f.session(), REST_KIND_RESTORE, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  restRequest req{};
  FioAttrib attrib{};
  SrvAttrib srv{};
  ASSERT_EQ(restListInsert(ctx, &req, f.fsID, "\\src", "\\a.txt", 0, 0, 0, "D:", "", "", &attrib, &srv), 0);
  ctx->busy = 1;  // as restProcess and restDeleteArchive set it for their run
#ifdef NDEBUG
  EXPECT_EQ(restListInsert(ctx, &req, f.fsID, "\\src", "\\b.txt", 0, 0, 0, "D:", "", "", &attrib, &srv),
            RC_SYSTEM_ERROR);
#else
  EXPECT_DEATH(static_cast<void>(restListInsert(ctx, &req, f.fsID, "\\src", "\\b.txt", 0, 0, 0, "D:", "", "",
                                                &attrib, &srv)),
               "Assertion failed: !ctx->busy");
#endif
  EXPECT_EQ(ctx->count, 1u) << "the list the run goes over is left as it was";
  ctx->busy = 0;
  restFreeCtx(ctx);
}
