// A large file's plain data received in data verbs of odd sizes, against
// the test server: the data of each verb after an object's first goes from
// the connection straight into the file layer's write buffer. One byte a
// verb, verbs that end inside the 32 KiB pieces the file is written in,
// verbs as the server sends them by default, and verbs longer than a piece
// (large buffers). Each shape through the query and the no-query restore
// of two such files: they come back whole and equal; a stream that ends
// short of a file's size leaves no file and reports the server's copy
// damaged, and the file after it is restored; a connection cut inside a
// data verb is taken up again and both files are restored whole.

#include "restore_support.h"

#include "procopts.h"
#include "srvstore.h"
#include "testsupport.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

using enginetest::EngineFixture;
using enginetest::RestoreRun;
using enginetest::RestRecorder;

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(gen());
  return s;
}

struct Shape {
  const char *name;
  size_t chunk;    // data bytes a verb (0: the server's default)
  bool large;      // LARGECOMMBUFFERS: ExtendedData verbs of up to 1 MiB
  size_t size;     // of the large file
};

class StreamShapes : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    const Shape &p = GetParam();
    vldsrv::ServerConfig cfg;
    cfg.compression = 2;  // the data travels plain
    cfg.restore.chunk = p.chunk;
    f = std::make_unique<EngineFixture>(cfg);
    f->options.values()->useExtendedDataVerb = p.large ? 1 : 0;
    ASSERT_TRUE(f->start());
    data[0] = randomBytes(p.size, 17);
    data[1] = randomBytes(p.size + 1001, 18);
    for (int i = 0; i < 2; i++) f->write("src/" + std::string(kNames[i]), data[i]);
    ASSERT_EQ(f->incremental(), 0);
    restorer().settings().objectHook = [this](int n) { objectsSent = n; };
  }
  vldsrv::Restorer &restorer() { return f->ss.server().restorer(); }
  // The files of \src (not the folder) restored into \out\src.
  int restore(bool noQuery) {
    RestoreRun run;
    run.hl = "\\src";
    run.ll = "\\*";
    run.destFs = "D:";
    run.destHl = "\\out";
    rec.clear();
    std::filesystem::remove_all(f->path("out"));
    return noQuery ? enginetest::runNoQueryRestore(*f, rec, run) : enginetest::runQueryRestore(*f, rec, run);
  }
  // File i as restored: "whole", "-" when absent, else its size.
  std::string restored(int i) {
    const std::string p = f->path("out/src/" + std::string(kNames[i]));
    if (!std::filesystem::exists(p)) return "-";
    const std::string got = vldtest::readFile(p);
    return got == data[i] ? "whole" : std::to_string(got.size()) + " bytes, not the ones backed up";
  }

  // The number the first file will have among the objects the server
  // sends: the query restore asks for the folder first.
  int firstFile(bool noQuery) const { return objectsSent + (noQuery ? 1 : 2); }

  static constexpr const char *kNames[2] = {"one.bin", "two.bin"};
  std::unique_ptr<EngineFixture> f;
  RestRecorder rec;
  std::string data[2];
  // The objects the server sent so far (the faults count them over its
  // life); set on its connection's thread.
  std::atomic<int> objectsSent{0};
  // A cut connection is taken up at once.
  vldtest::ScopedPlatformSetting cutNoticed{"VLDPLAT_ZEROREADWAIT", "200"};
  vldtest::ScopedEnv quickReconnect{"VLD_RESTART_INTERVAL_MS", "20"};
};

} // namespace

TEST_P(StreamShapes, FilesComeWholeEndShortOrAreCutInAVerb) {
  for (bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "query restore");
    // Whole.
    ASSERT_EQ(restore(noQuery), 0);
    EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
    EXPECT_EQ(restored(0), "whole");
    EXPECT_EQ(restored(1), "whole");
    EXPECT_TRUE(enginetest::leftoverTemps(f->path("out")).empty());

    // The first file sent comes with half of its data, then the object's
    // end as if whole: it is not restored, the other one is.
    restorer().settings().shortInObject = firstFile(noQuery);
    const int rc = restore(noQuery);
    restorer().settings().shortInObject = 0;
    if (noQuery) EXPECT_EQ(rc, RC_SOME_FAILED);
    EXPECT_EQ(rec.count(cgMsgDataUnavailable), 1u);
    const int cut = restored(0) == "-" ? 0 : 1;
    EXPECT_EQ(restored(cut), "-");
    EXPECT_EQ(rec.targets(cgMsgDataUnavailable), std::vector<std::string>{"\\out\\src\\" + std::string(kNames[cut])});
    EXPECT_EQ(restored(1 - cut), "whole");
    EXPECT_TRUE(enginetest::leftoverTemps(f->path("out")).empty());

    // The connection cut in the first file sent, after the head and half
    // the data of a verb: the session is made again and both files are
    // restored whole.
    restorer().settings().dropInObject = firstFile(noQuery);
    restorer().settings().cutInVerb = true;
    ASSERT_EQ(restore(noQuery), 0);
    restorer().settings().dropInObject = 0;
    restorer().settings().cutInVerb = false;
    EXPECT_GE(rec.count(cgMsgReconnect1), 1u) << "the session was made again";
    EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
    EXPECT_EQ(restored(0), "whole");
    EXPECT_EQ(restored(1), "whole");
    EXPECT_TRUE(enginetest::leftoverTemps(f->path("out")).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, StreamShapes,
    ::testing::Values(Shape{"OneByte", 1, false, 40 * 1024 + 3}, Shape{"EndingInsideAPiece", 5000, false, 300 * 1024 + 17},
                      Shape{"ServerDefault", 0, false, 1024 * 1024 + 123},
                      Shape{"LongerThanAPiece", 100000, true, 1024 * 1024 + 7}),
    [](const auto &p) { return std::string(p.param.name); });
