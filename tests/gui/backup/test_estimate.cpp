// The transfer-time estimate: the rates learned per server in "vld.ini"
// (first as measured, then halfway towards each new measurement), what
// stops the learning, and the prediction over a selection in the model of
// a temporary tree.

#include "estimat.h"

#include "backstat.h"
#include "files_support.h"
#include "guiprof.h"
#include "guisrc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kSecond = 1000000.0;
constexpr uint64_t kMB = 1024 * 1024;

class EstimateStoreTest : public ::testing::Test {
 protected:
  // The profile as a later run reads it back from the file.
  std::unique_ptr<BaseDataClass> reread() {
    profile->Save(ini.c_str());
    return std::make_unique<BaseDataClass>(ini.c_str());
  }
  void makeProfile() {
    vldtest::writeFile(ini, "OTHER.transferRate=77\n");
    makeProfileFromFile();
  }
  void makeProfileFromFile() {
    profile = std::make_unique<BaseDataClass>(ini.c_str());
    ASSERT_TRUE(profile->IsLoaded());
  }
  void SetUp() override { makeProfile(); }
  vldtest::TempDir dir;
  std::string ini = dir.file("vld.ini");
  std::unique_ptr<BaseDataClass> profile;
};

// First request to a server: the measurement as it is; the next: the
// average with it. Other servers' values stay untouched.
TEST_F(EstimateStoreTest, FirstRunStoresTheMeasurementThenAverages) {
  DcgEstimate est(profile.get(), "SRV1");
  // 10 MB in 2 s of network time, 12 s in all, 10 objects sent, 20 inspected.
  est.cgStoreRates(10, 20, U64ToNum64(10 * kMB), 12 * kSecond, 2 * kSecond, 40);
  auto p = reread();
  int v = 0;
  double t = 0;
  ASSERT_EQ(p->GetInt("SRV1.transferRate", &v), 1);
  EXPECT_EQ(v, 5120);
  ASSERT_EQ(p->GetInt("SRV1.readWriteRate", &v), 1);
  EXPECT_EQ(v, 1024) << "average 1 MB counts as 0.95 MB: 9.5 s of reading, rounded to 10 s";
  // 0.5 s is neither network nor reading: one run cannot tell start-up
  // from objects, so it is shared in the typical proportion (1 s to
  // 20 x 0.002 s) and the run's own time is kept whole.
  double start = 0;
  ASSERT_EQ(p->GetDouble("SRV1.dataBaseTime", &t), 1);
  ASSERT_EQ(p->GetDouble("SRV1.startTime", &start), 1);
  EXPECT_NEAR(start, 0.5 / 1.04, 1e-6);
  EXPECT_NEAR(start + 20 * t, 0.5, 1e-6);
  ASSERT_EQ(p->GetInt("SRV1.compressionRatio", &v), 1);
  EXPECT_EQ(v, 40);

  // 10 MB in 1 s of network time, 3 s in all, one object of 10 MB.
  est.cgStoreRates(1, 1, U64ToNum64(10 * kMB), 3 * kSecond, 1 * kSecond, -10);
  p = reread();
  ASSERT_EQ(p->GetInt("SRV1.transferRate", &v), 1);
  EXPECT_EQ(v, (5120 + 10240) >> 1);
  ASSERT_EQ(p->GetInt("SRV1.readWriteRate", &v), 1);
  EXPECT_EQ(v, (1024 + 5120) >> 1) << "1.9 s of reading counts as 2 s";
  // 0.1 s for one object: with two sizes seen, the line through both.
  ASSERT_EQ(p->GetDouble("SRV1.dataBaseTime", &t), 1);
  EXPECT_NEAR(t, 0.4 / 19, 1e-6);
  ASSERT_EQ(p->GetDouble("SRV1.startTime", &start), 1);
  EXPECT_NEAR(start, 0.1 - 0.4 / 19, 1e-6);
  ASSERT_EQ(p->GetInt("SRV1.compressionRatio", &v), 1);
  EXPECT_EQ(v, 15) << "(40 - 10) / 2";
  ASSERT_EQ(p->GetInt("OTHER.transferRate", &v), 1);
  EXPECT_EQ(v, 77);
}

// What a run teaches is in the file as soon as the run ends, not only
// when the client exits: a client killed after it loses nothing. The
// user's other lines stay, and "Reset Statistics" is kept at once too.
TEST_F(EstimateStoreTest, WhatARunTeachesIsInTheFileAtOnce) {
  vldtest::writeFile(ini, "# the user's note\nOTHER.transferRate=77\nmine=1\n");
  makeProfileFromFile();
  DcgEstimate est(profile.get(), "SRV1");
  est.cgStoreRates(10, 20, U64ToNum64(10 * kMB), 12 * kSecond, 2 * kSecond, 40);
  {
    BaseDataClass later(ini.c_str());
    int v = 0;
    ASSERT_EQ(later.GetInt("SRV1.transferRate", &v), 1);
    EXPECT_EQ(v, 5120);
    double t = 0;
    EXPECT_EQ(later.GetDouble("SRV1.startTime", &t), 1);
    EXPECT_EQ(later.GetInt("SRV1.compressionRatio", &v), 1);
    EXPECT_EQ(later.GetInt("OTHER.transferRate", &v), 1);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(later.GetInt("mine", &v), 1);
    EXPECT_STREQ(later.Lines().Get(0), "# the user's note");
  }
  est.cgClearStored();
  BaseDataClass afterReset(ini.c_str());
  int v = 0;
  EXPECT_EQ(afterReset.GetInt("SRV1.transferRate", &v), 0);
  EXPECT_EQ(afterReset.GetInt("OTHER.transferRate", &v), 1);
}

// Nothing is learned from a request without bytes, from one that ended
// with a failure or a notice, or without a profile; an unknown compression
// leaves its key alone.
TEST_F(EstimateStoreTest, WhatStopsTheLearning) {
  DcgEstimate est(profile.get(), "SRV1");
  est.cgStoreRates(1, 1, Num64{}, kSecond, kSecond, 10);
  DcgBackupDisplay d{};
  d.sentCount = 1;
  d.inspectedCount = 1;
  d.bytesTransferred = U64ToNum64(kMB);
  d.elapsedTotal = 2 * kSecond;
  d.networkTime = kSecond;
  std::strcpy(d.lastErrorText, " ");
  guiStoreBackupRates(&est, d);
  int v = 0;
  EXPECT_EQ(profile->GetInt("SRV1.transferRate", &v), 0);

  d.lastErrorText[0] = '\0';
  d.compressionPercent = 30;
  guiStoreBackupRates(&est, d);
  ASSERT_EQ(profile->GetInt("SRV1.transferRate", &v), 1);
  EXPECT_EQ(v, 1024);
  EXPECT_EQ(profile->GetInt("SRV1.compressionRatio", &v), 1);
  est.cgStoreRates(1, 1, U64ToNum64(kMB), 2 * kSecond, kSecond, EST_COMPRESSION_UNKNOWN);
  ASSERT_EQ(profile->GetInt("SRV1.compressionRatio", &v), 1);
  EXPECT_EQ(v, 30);

  BaseDataClass unloaded;
  DcgEstimate none(&unloaded, "SRV1");
  none.cgStoreRates(1, 1, U64ToNum64(kMB), 2 * kSecond, kSecond, 10);
  EXPECT_EQ(unloaded.GetInt("SRV1.transferRate", &v), 0);
}

// A run whose data went out in less than a hundredth of a second teaches
// no transfer rate (100 KB in a microsecond would read as 100,000,000
// KB/s); the first run long enough to measure does.
TEST_F(EstimateStoreTest, ATransferRateIsLearnedOnlyFromATimeThatCanCarryIt) {
  DcgEstimate est(profile.get(), "SRV1");
  int v = 0;
  est.cgStoreRates(3, 3, U64ToNum64(100 * 1024), 0.5 * kSecond, 1, 0);
  EXPECT_EQ(profile->GetInt("SRV1.transferRate", &v), 0) << v;
  est.cgStoreRates(3, 3, U64ToNum64(100 * 1024), 0.5 * kSecond, 9999, 0);
  EXPECT_EQ(profile->GetInt("SRV1.transferRate", &v), 0) << v;
  est.cgStoreRates(1, 1, U64ToNum64(kMB), 2 * kSecond, 0.5 * kSecond, 0);
  ASSERT_EQ(profile->GetInt("SRV1.transferRate", &v), 1);
  EXPECT_EQ(v, 2048);
}

// No "vld.ini" yet: the first run's rates start it, and the estimate made
// from them is there at once and after the next start.
TEST_F(EstimateStoreTest, WithoutAProfileFileTheFirstRunStartsOne) {
  const std::string fresh = dir.file("new.ini");
  BaseDataClass empty(fresh.c_str());
  ASSERT_FALSE(empty.IsLoaded());
  DcgEstimate est(&empty, "SRV1");
  est.cgStoreRates(10, 20, U64ToNum64(10 * kMB), 12 * kSecond, 2 * kSecond, 40);
  int v = 0;
  ASSERT_EQ(empty.GetInt("SRV1.transferRate", &v), 1);
  EXPECT_EQ(v, 5120);
  empty.SaveIfChanged();
  BaseDataClass next(fresh.c_str());
  EXPECT_TRUE(next.IsLoaded());
  ASSERT_EQ(next.GetInt("SRV1.transferRate", &v), 1);
  EXPECT_EQ(v, 5120);
}

TEST_F(EstimateStoreTest, ClearForgetsOnlyThatServer) {
  DcgEstimate est(profile.get(), "SRV1");
  est.cgStoreRates(1, 1, U64ToNum64(kMB), 2 * kSecond, kSecond, 10);
  est.cgClearStored();
  auto p = reread();
  int v = 0;
  double t = 0;
  EXPECT_EQ(p->GetInt("SRV1.transferRate", &v), 0);
  EXPECT_EQ(p->GetInt("SRV1.readWriteRate", &v), 0);
  EXPECT_EQ(p->GetDouble("SRV1.dataBaseTime", &t), 0);
  EXPECT_EQ(p->GetInt("SRV1.compressionRatio", &v), 0);
  EXPECT_EQ(p->GetDouble("SRV1.startTime", &t), 0);
  for (const char *k : {"SRV1.runWeight", "SRV1.runObjects", "SRV1.runObjectsSquared", "SRV1.runSeconds",
                        "SRV1.runObjectSeconds"})
    EXPECT_EQ(p->GetDouble(k, &t), 0) << k;
  EXPECT_EQ(p->GetInt("OTHER.transferRate", &v), 1);
}

// A request costs a fixed start-up and a time per object. Histories of
// runs made by such a server (object counts and the seconds they took, 1 KB
// over 1 s of network each): whatever the sizes seen, what is learned
// predicts small and large selections alike within a factor of two. The
// old learning divided each run's whole time by its objects, so after a
// few small runs 20,000 objects read as hours.
TEST_F(EstimateStoreTest, AStartUpTimeIsNotSpreadOverTheObjects) {
  constexpr double kStart = 3.0, kPerObject = 0.004;
  const struct {
    const char *name;
    std::vector<uint32_t> runs;
  } cases[] = {
      {"one small run", {3}},
      {"small runs of one size", {3, 3, 3}},
      {"runs of several sizes", {3, 50, 3, 400}},
      {"one large run", {20000}},
      {"a large run after small ones", {5, 5, 20000}},
  };
  for (const auto &c : cases) {
    makeProfile();
    DcgEstimate est(profile.get(), "SRV1");
    for (const uint32_t n : c.runs)
      est.cgStoreRates(n, n, U64ToNum64(1024), (1 + kStart + n * kPerObject) * kSecond, kSecond, 0);
    double start = 0, perObject = 0;
    ASSERT_EQ(profile->GetDouble("SRV1.startTime", &start), 1) << c.name;
    ASSERT_EQ(profile->GetDouble("SRV1.dataBaseTime", &perObject), 1) << c.name;
    for (const double objects : {3.0, 43.0, 20000.0}) {
      const double truth = kStart + objects * kPerObject, predicted = start + objects * perObject;
      EXPECT_LT(predicted, truth * 2) << c.name << ", " << objects << " objects";
      EXPECT_GT(predicted, truth / 2) << c.name << ", " << objects << " objects";
    }
  }
}

// ------------------------------------------------------------ prediction

class EstimateCalcTest : public EstimateStoreTest {
 protected:
  void SetUp() override {
    EstimateStoreTest::SetUp();
    const std::string c = tree.file("c");
    std::filesystem::create_directories(c + "/big");
    std::filesystem::create_directories(c + "/empty/deep/deeper");
    vldtest::writeFile(c + "/big/data.bin", std::string(3725 * 1024, 'x'));
    for (int i = 0; i < 40; ++i) vldtest::writeFile(c + "/empty/deep/f" + std::to_string(i), "");
    platform = std::make_unique<vldtest::ScopedPlatform>("C=" + c + ",type=NTFS", "NT");
    fioResetFsTypeCache();
  }
  void TearDown() override {
    platform.reset();
    fioResetFsTypeCache();
  }
  // The model with the folder of that name (under drive C:) ticked.
  void select(DLocalTreeData &m, const char *folder) {
    TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
    ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
    TreeNode fixed = m.cgGetFirstChild(root);
    ASSERT_EQ(m.cgExpand(fixed, 0, 0), 0);
    TreeNode c = m.cgGetFirstChild(fixed);
    ASSERT_EQ(m.cgExpand(c, 0, 0), 0);
    TreeNode n = m.cgFindChild(c, folder);
    ASSERT_NE(n, nullptr) << folder;
    m.cgSetSelType(n, GUI_SEL_WHOLE, 1);
  }
  std::string calc(DcgEstimate &est, int *rc) {
    char text[16] = "";
    *rc = est.cgCalcEstimate(text, nullptr, nullptr);
    return text;
  }
  vldtest::TempDir tree;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::CurrentOptions options;
};

TEST_F(EstimateCalcTest, SendTimeOfTheSelectionReadsAsHoursMinutesSeconds) {
  profile->SetInt("SRV1.transferRate", 1);
  profile->SetInt("SRV1.readWriteRate", 0);
  profile->SetDouble("SRV1.dataBaseTime", 0);
  DLocalTreeData m(GUI_MODEL_BACKUP);
  select(m, "\\big");
  DcgEstimate est(profile.get(), "SRV1");
  est.cgSetModel(&m);
  int rc = -2;
  EXPECT_EQ(calc(est, &rc), "01:02:05");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(est.Count(), 2u) << "the folder and its file";
  EXPECT_EQ(Num64ToU64(est.Total()), 3725u * 1024);

  // A compression ratio counts only with COMPRESSION on.
  profile->SetInt("SRV1.compressionRatio", 20);
  calc(est, &rc);
  EXPECT_EQ(calc(est, &rc), "01:02:05");
  options.values()->compression = 1;
  EXPECT_EQ(calc(est, &rc), "00:49:40") << "80% of 3725 s";
}

// Without bytes only the database time per object counts: 0.03 s each by
// default (41 objects: 1.23 s, shown as 1 s).
TEST_F(EstimateCalcTest, EmptyFilesCostTheDatabaseTimeOnly) {
  profile->SetInt("SRV1.transferRate", 100);
  DLocalTreeData m(GUI_MODEL_BACKUP);
  select(m, "\\empty");
  DcgEstimate est(profile.get(), "SRV1");
  est.cgSetModel(&m);
  int rc = -2;
  EXPECT_EQ(calc(est, &rc), "00:00:01");
  EXPECT_EQ(est.Count(), 43u) << "three folders and forty files";
}

// After small runs the estimate of a larger selection is the start-up once
// and the time per object learned apart from it: 43 objects after runs of 3
// and 50 taking 3 s plus 4 ms each are 3.17 s (the old learning: 43 s).
TEST_F(EstimateCalcTest, TheStartUpCountsOnceNotPerObject) {
  DcgEstimate est(profile.get(), "SRV1");
  for (const uint32_t n : {3u, 50u, 3u})
    est.cgStoreRates(n, n, U64ToNum64(1024), (1 + 3.0 + n * 0.004) * kSecond, kSecond, 0);
  DLocalTreeData m(GUI_MODEL_BACKUP);
  select(m, "\\empty");
  est.cgSetModel(&m);
  int rc = -2;
  EXPECT_EQ(calc(est, &rc), "00:00:03");
  EXPECT_EQ(rc, 0);
}

int stopAt(uint32_t count, uint32_t, uint32_t, void *data) {
  return count >= *static_cast<uint32_t *>(data) ? 77 : 0;
}

TEST_F(EstimateCalcTest, NoEstimateWithoutARateOrForArchiveDeletionAndAStopEndsTheWalk) {
  DLocalTreeData m(GUI_MODEL_BACKUP);
  select(m, "\\empty");
  DcgEstimate est(profile.get(), "SRV1");
  est.cgSetModel(&m);
  int rc = 0;
  calc(est, &rc);
  EXPECT_EQ(rc, -1) << "no transfer rate learned yet";

  profile->SetInt("SRV1.transferRate", 100);
  uint32_t limit = 5;
  char text[16];
  EXPECT_EQ(est.cgCalcEstimate(text, stopAt, &limit), 77);
  EXPECT_EQ(est.Count(), 5u) << "the walk stops deep inside the folder";

  DLocalTreeData del(GUI_MODEL_ARCHIVE_DELETE);
  select(del, "\\empty");
  est.cgSetModel(&del);
  calc(est, &rc);
  EXPECT_EQ(rc, -1);
}

}  // namespace
