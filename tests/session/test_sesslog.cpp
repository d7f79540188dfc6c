// The session layer's writers by message number: texts from the compiled
// repository with typed inserts, trace lines under their flags, error-log
// lines in the error log and the trace, and the line that keeps an event
// whose message cannot be formatted.

#include "session_support.h"
#include "vdmsgnum.h"

#include "sesslog.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace sesstest;

namespace {

std::vector<std::pair<bool, std::string>> gLines;
void recordAll(bool toErrorLog, int, const std::string &line) { gLines.push_back({toErrorLog, line}); }

// The message layer with the build's repository, the trace written to a
// temporary file and the error log to a file of the test's own.
class SessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nlGlobalInit(nullptr);
    ASSERT_EQ(NLInit(builtRepository().c_str(), 100, nullptr), RC_OK);
    nlSetLogSettings(&settings);
    nlSetErrorLogPath(errlog.c_str());
    for (uint8_t &f : trFlags) f = 0;
    trInit();
    trace = std::tmpfile();
    trSetFile(trace);
    trEnable();
    gLines.clear();
  }
  void TearDown() override {
    sessSetLogSink(nullptr);
    sessSetTraceFlags(0);
    trTerm(); // closes the trace file
    for (uint8_t &f : trFlags) f = 0;
    NLTerm();
    nlSetLogSettings(nullptr);
    nlGlobalTerm();
  }
  std::string traceText() {
    return vldtest::readStream(trace);
  }
  std::string errorLog() { return vldtest::readFile(errlog); }

  vldtest::ScopedPlatform platform;
  vldtest::TempDir dir;
  std::string errlog = dir.file("vlderror.log");
  NlsLogSettings settings;
  FILE *trace = nullptr;
};

} // namespace

TEST_F(SessLogTest, TraceMessageTakesItsTextAndTypedInsertsFromTheRepository) {
  trFlags[TF_COMM] = 1;
  sessTraceMsg(TF_COMM, MSG_20597_TCPREADEXACT, 3, 7u);
  sessTraceMsg(TF_COMM, MSG_20589_TCPOPEN, std::string("10.1.2.3"));
  const std::string t = traceText();
  EXPECT_NE(t.find("TcpReadExact: 3 bytes received, 7 still to read.\n"), std::string::npos) << t;
  EXPECT_NE(t.find("TcpOpen: server address 10.1.2.3\n"), std::string::npos) << t;
  EXPECT_EQ(errorLog(), ""); // trace messages stay out of the error log
}

TEST_F(SessLogTest, TraceMessageUnderAFlagThatIsOffWritesNothing) {
  trFlags[TF_COMM] = 1;
  sessTraceMsg(TF_SESSION, MSG_20001_SESSINIT);
  sessTraceMsg(TF_COMMDETAIL, MSG_20299_LAST_BYTES, size_t{96});
  EXPECT_EQ(traceText().find("sessInit"), std::string::npos);
  EXPECT_EQ(traceText().find("Last 96 bytes"), std::string::npos);
  // The sink sees trace lines only under the flags given to it.
  sessSetLogSink(recordAll);
  sessSetTraceFlags(uint64_t{1} << TF_SESSION);
  sessTraceMsg(TF_SESSION, MSG_20001_SESSINIT);
  sessTraceMsg(TF_COMMDETAIL, MSG_20299_LAST_BYTES, size_t{96});
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], (std::pair<bool, std::string>{false, "sessInit: loading the communication method.\n"}));
}

TEST_F(SessLogTest, LoggedMessageReachesTheErrorLogTheTraceAndTheSink) {
  trFlags[TF_COMM] = 1;
  sessSetLogSink(recordAll);
  sessLogMsg(TF_COMM, MSG_20587_SERVER_ADDRESS_COULD_NOT, "srv.example");
  const std::string line = "VEQ0587E The server address srv.example could not be resolved.\n";
  EXPECT_NE(errorLog().find(line), std::string::npos) << errorLog();
  EXPECT_NE(traceText().find(line), std::string::npos) << traceText();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], (std::pair<bool, std::string>{true, line}));
  // Logged whatever the flags say.
  trFlags[TF_COMM] = 0;
  sessLogMsg(TF_COMM, MSG_22001_RECEIVING_FROM_SERVER_FAILED, 10054);
  EXPECT_NE(errorLog().find("VEQ2001E Receiving from the server failed with socket error 10054.\n"),
            std::string::npos);
}

TEST_F(SessLogTest, InsertsThatDoNotMatchTheTextAreNotFormattedButTheEventIsKept) {
  sessSetLogSink(recordAll);
  struct Case {
    std::string line;
    void (*write)();
  } cases[] = {
      // A text where the message wants a number.
      {"Session message 20597 has no usable text: three, 7\n", [] { sessLogMsg(TF_COMM, MSG_20597_TCPREADEXACT, "three", 7); }},
      // Too few inserts.
      {"Session message 20601 has no usable text: 10054\n", [] { sessLogMsg(TF_COMM, MSG_20601_SENDING_TO_SERVER_FAILED, 10054); }},
      // A number the repository does not have.
      {"Session message 19999 has no usable text: -1, x\n", [] { sessLogMsg(TF_COMM, 19999, -1L, "x"); }},
  };
  for (const auto &c : cases) {
    gLines.clear();
    c.write();
    ASSERT_EQ(gLines.size(), 1u) << c.line;
    EXPECT_EQ(gLines[0], (std::pair<bool, std::string>{true, c.line}));
    EXPECT_NE(errorLog().find(c.line), std::string::npos) << c.line;
  }
  // A surplus insert is ignored, as C ignores surplus arguments.
  gLines.clear();
  sessLogMsg(TF_COMM, MSG_20583_THERE_IS_NOT_ENOUGH, 5);
  const std::string line = "VEQ0583E There is not enough memory for the TCP/IP send buffer.\n";
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], (std::pair<bool, std::string>{true, line}));
}

TEST_F(SessLogTest, WithoutARepositoryTheEventIsStillWritten) {
  sessSetLogSink(recordAll);
  NLTerm();
  sessLogMsg(TF_SESSION, MSG_20010_CONNECTION_TO_SERVER_COULD, std::string("-50"));
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].second, "Session message 20010 has no usable text: -50\n");
}
