// The security start-up: the key ring named by the host opened with its
// stash file or the host's prompt, the reports it makes on the way, the
// record SSL is started with, and the state kept for later callers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "ca_support.h"
#include "host_support.h"
#include "secstart.h"
#include "shttpopt.h"
#include "webdb.h"

namespace {

// Checks which state, host reports and SSL parameters the start-up produces for a given ring and
// host. A fake SSL start copies the record it receives into one global and returns the result
// stored there, so a test sets that result first, runs the start-up and then reads the copy. The
// fixture resets the global and the host before each test; tests that loop over cases reinstall
// the host themselves to get an empty report list.
struct SslStart {
  int calls = 0;
  int result = 0;
  std::string versions, path, password;
  bool hadPassword = false;
  intptr_t timeout2 = 0, timeout3 = 0;
};
// Global because the hook is a plain function pointer without a context argument.
SslStart ssl;

// Copies the strings so that the tests do not depend on how long the record lives. A null password
// is stored as empty text, and hadPassword keeps the two apart.
int fakeSslStart(const SecInitRecord *r) {
  ++ssl.calls;
  ssl.versions = r->versions;
  ssl.path = r->keyRingPath ? r->keyRingPath : "";
  ssl.hadPassword = r->password != nullptr;
  ssl.password = r->password ? r->password : "";
  ssl.timeout2 = r->ssl2Timeout;
  ssl.timeout3 = r->ssl3Timeout;
  return ssl.result;
}

class StartUp : public catest::CaRing {
 protected:
  // The ring path must be set after the install, which replaces the host's settings.
  void SetUp() override {
    catest::CaRing::SetUp();
    wshost::install();
    wshost::host().keyRingPath = catest::kRing;
    ssl = SslStart{};
    sec_set_ssl_start(&fakeSslStart);
  }
  // Null puts the library's own secure-socket start back, so the fake does not stay in force after
  // the test.
  void TearDown() override {
    sec_set_ssl_start(nullptr);
    catest::CaRing::TearDown();
  }
  static std::vector<std::string> at(int level) { return wshost::reportsAt(level); }
};

TEST_F(StartUp, StashOpensTheRingAndSslStartsWithItsPassword) {
  writeRing(true);
  EXPECT_EQ(Re_Security_Initialization(), kSecStateReady);
  EXPECT_EQ(wshost::host().prompts, 0);
  EXPECT_EQ(at(kSecReportProgress), std::vector<std::string>{"#111"});
  EXPECT_TRUE(at(kSecReportError).empty());
  EXPECT_EQ(ssl.calls, 1);
  EXPECT_EQ(ssl.versions, "ALL");
  EXPECT_EQ(ssl.path, catest::kRing);
  EXPECT_EQ(ssl.password, catest::kPassword);
  EXPECT_EQ(ssl.timeout2, 100);
  EXPECT_EQ(ssl.timeout3, 1000);
  // Finding the default entry shows that the ring is still open after the start-up. The entry
  // belongs to the caller.
  webdb_entry *own = webdb_defaultentry();
  EXPECT_NE(own, nullptr);
  webdb_freewebdb(own);
  // The secure-message context started: signing is allowed.
  EXPECT_EQ(shttp_sign_allowed(), 1);
}

TEST_F(StartUp, SecondCallerGetsTheStoredStateNeverSuccessForAFailure) {
  writeRing(true);
  ssl.result = 4;
  EXPECT_EQ(Re_Security_Initialization(), kSecStateFailed);
  // Returns the stored failure without a new attempt, which is why the call count stays at 1.
  EXPECT_EQ(Security_Initialization(), kSecStateFailed);
  EXPECT_EQ(sec_security_state(), kSecStateFailed);
  EXPECT_EQ(ssl.calls, 1);
  ssl.result = 0;
  // This entry point runs the start-up again, and its success replaces the stored failure. The
  // count ends at 2 because the plain call after it reads the stored state again.
  EXPECT_EQ(Re_Security_Initialization(), kSecStateReady);
  EXPECT_EQ(Security_Initialization(), kSecStateReady);
  EXPECT_EQ(ssl.calls, 2);
}

TEST_F(StartUp, BarredPromptWithoutStashReportsAndSslFails) {
  writeRing(false);
  wshost::host().promptBarred = true;
  // The fake does not judge the missing password, so its failure has to be set by hand.
  ssl.result = 4;
  EXPECT_EQ(Re_Security_Initialization(), kSecStateFailed);
  EXPECT_EQ(wshost::host().prompts, 0);
  EXPECT_EQ(at(kSecReportError), std::vector<std::string>{"#113"});
  EXPECT_EQ(at(kSecReportInfo), (std::vector<std::string>{"#115", "#117", "#120"}));
  EXPECT_FALSE(ssl.hadPassword);
}

TEST_F(StartUp, PromptsUntilTheRightPasswordAndPassesIt) {
  writeRing(false);
  // Answers are used in order, one for each prompt.
  wshost::host().passwords = {"wrong", catest::kPassword};
  EXPECT_EQ(Re_Security_Initialization(), kSecStateReady);
  EXPECT_EQ(wshost::host().prompts, 2);
  EXPECT_EQ(ssl.password, catest::kPassword);
}

TEST_F(StartUp, PromptingStopsAtACancelOrAfterFiveWrongPasswords) {
  writeRing(false);
  // An empty answer list acts as a cancel at the first prompt. With six answers only five are
  // asked for, and the fifth, "e", is still passed to SSL although it is wrong.
  struct Case {
    std::vector<std::string> answers;
    int prompts;
    std::string passed;
  } cases[] = {{{}, 1, ""}, {{"a", "b", "c", "d", "e", "f"}, 5, "e"}};
  for (const Case &c : cases) {
    wshost::install();
    wshost::host().keyRingPath = catest::kRing;
    wshost::host().passwords = c.answers;
    // The fake SSL start succeeds here, yet the state tells that the ring did not open.
    EXPECT_EQ(Re_Security_Initialization(), kSecStateNoKeyRing);
    EXPECT_EQ(wshost::host().prompts, c.prompts);
    EXPECT_EQ(at(kSecReportInfo), std::vector<std::string>{"#14"});
    EXPECT_EQ(at(kSecReportError), std::vector<std::string>{"#113"});
    EXPECT_EQ(ssl.password, c.passed);
  }
}

TEST_F(StartUp, MissingRingAndExpiredPasswordAreReported) {
  wshost::host().keyRingPath = "C:\\none.kyr";
  EXPECT_EQ(Re_Security_Initialization(), kSecStateNoKeyRing);
  EXPECT_EQ(at(kSecReportInfo), std::vector<std::string>{"#114"});

  // The password expired ten seconds ago. The ring still opens and the state is ready; the expiry
  // shows only as a report.
  writeRing(true, uint32_t(std::time(nullptr) - 10));
  wshost::install();
  wshost::host().keyRingPath = catest::kRing;
  EXPECT_EQ(Re_Security_Initialization(), kSecStateReady);
  EXPECT_EQ(at(kSecReportInfo), std::vector<std::string>{"#112"});
}

TEST_F(StartUp, SslStartFailuresGiveStateMinusOneAndTheirReports) {
  writeRing(true);
  // Both results end in the same failed state; result 12 adds "#118" ahead of the common "#120".
  struct Case {
    int result;
    std::vector<std::string> info;
  } cases[] = {{12, {"#118", "#120"}}, {102, {"#120"}}};
  for (const Case &c : cases) {
    wshost::install();
    wshost::host().keyRingPath = catest::kRing;
    ssl.result = c.result;
    EXPECT_EQ(Re_Security_Initialization(), kSecStateFailed) << c.result;
    EXPECT_EQ(at(kSecReportInfo), c.info) << c.result;
  }
}

// Without a start of its own installed, SSL starts through the security
// library's secure-socket code with the ring the start-up opened.
TEST_F(StartUp, SslStartsThroughTheSecureSocketCode) {
  writeRing(true);
  sec_set_ssl_start(nullptr);
  EXPECT_EQ(Re_Security_Initialization(), kSecStateReady);
  // Zero calls prove that the fake was bypassed.
  EXPECT_EQ(ssl.calls, 0);
  EXPECT_TRUE(at(kSecReportInfo).empty());
}

TEST_F(StartUp, DefaultKeyRingNameWhenTheHostNamesNone) {
  wshost::host().keyRingPath.clear();
  EXPECT_EQ(Re_Security_Initialization(), kSecStateNoKeyRing);
  // SSL is given the default path even though no ring could be opened there.
  EXPECT_EQ(ssl.path, kSecDefaultKeyRing);
}

}  // namespace
