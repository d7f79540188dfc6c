// The NetBIOS method end to end against the test server listening on a
// NetBIOS name of the platform layer, and its own failures: a local name
// already taken (numbered names, and the end of that search), an unknown
// server name, use before a successful open.

#include "method_support.h"

#include "commnb.h"
#include "mempool.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "trace.h"
#include "vdrc.h"
#include "winnb.h"

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace sesstest;

namespace {

// Adds or deletes a name as another program on adapter 2 would: the
// client's reset of its own adapter leaves it alone.
UCHAR nameOnAdapter2(UCHAR cmd, const std::string &name) {
  NCB ncb{};
  ncb.ncb_lana_num = 2;
  ncb.ncb_command = NCBRESET;
  static bool reset = false;
  if (!reset && Netbios(&ncb) != NRC_GOODRET) return NRC_SYSTEM;
  reset = true;
  ncb = NCB{};
  ncb.ncb_lana_num = 2;
  ncb.ncb_command = cmd;
  std::memcpy(ncb.ncb_name, name.data(), std::min<size_t>(name.size(), 15));
  return Netbios(&ncb);
}

class NetbiosTest : public MethodTest {
 protected:
  NetbiosTest() : MethodTest(COMM_NETBIOS) {}
  void startServer() {
    MethodTest::startServer([] { return vldsrv::newNetbiosListener("VELDSERV1", 1); });
  }
  std::string localName(sessObj *s) {
    const NCB *ncb = nbConn(s->sessGetCommObj(s))->ncb;
    return ncb ? std::string(reinterpret_cast<const char *>(ncb->ncb_name)) : std::string();
  }
};

TEST_F(NetbiosTest, SignOnOptionSetBigVerbsAndSignOff) {
  startServer();
  endToEnd();
}

TEST_F(NetbiosTest, UnknownServerNameIsMinus158) {
  LogCapture log;
  std::snprintf(values()->serverbiosName, sizeof values()->serverbiosName, "NOBODY");
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->sessOpen(S), RC_NB_NAME);
  EXPECT_TRUE(log.has("NetBIOS could not call the server (NetBIOS return code 20).\n", true));
  const NetbiosConnection *nb = nbConn(S->sessGetCommObj(S));
  EXPECT_EQ(nb->ncb, nullptr);
  EXPECT_EQ(nb->buffer, nullptr);
  EXPECT_NE(nb->state, NB_CONNECTED);
  // The local name went with the failed open: it can be added again.
  EXPECT_EQ(nameOnAdapter2(NCBADDNAME, "VELD"), NRC_GOODRET);
}

TEST_F(NetbiosTest, NameTakenByAnotherProcessGetsANumber) {
  startServer();
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = nameOnAdapter2(NCBADDNAME, "VELD") == NRC_GOODRET ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  LogCapture log;
  sessSetTraceFlags(uint64_t{1} << TF_COMM);
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->sessOpen(S), 0);
  EXPECT_EQ(localName(S), "VELD0");
  EXPECT_TRUE(log.has("nbAddName: return code 48.\n", false));
  EXPECT_EQ(signOn(S), 0);
  (void)!write(done[1], "x", 1);
  waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(NetbiosTest, NumberedNamesKeep14CharactersAndTheSearchEnds) {
  startServer();
  // A long name whose plain form is taken: its numbered names keep the
  // first 14 characters.
  std::snprintf(values()->netbiosName, sizeof values()->netbiosName, "ABCDEFGHIJKLMNOP");
  ASSERT_EQ(nameOnAdapter2(NCBADDNAME, "ABCDEFGHIJKLMNO"), NRC_GOODRET);
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  EXPECT_EQ(localName(S), "ABCDEFGHIJKLMN0");
  ASSERT_EQ(S->sessClose(S), 0);

  // Every numbered name taken as well: the search ends with a name problem.
  for (int n = 0; n <= 9; ++n)
    ASSERT_EQ(nameOnAdapter2(NCBADDNAME, "ABCDEFGHIJKLMN" + std::to_string(n)), NRC_GOODRET);
  LogCapture log;
  sessObj *T = newSession();
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->sessOpen(T), RC_NB_NAME);
  EXPECT_TRUE(log.has("NetBIOS could not add the local name ABCDEFGHIJKLMN25 (NetBIOS return code 13).\n", true));
  EXPECT_EQ(nbConn(T->sessGetCommObj(T))->ncb, nullptr);
}

TEST_F(NetbiosTest, UseBeforeOpenIsMinus155AndTimeoutZeroMeansNone) {
  startServer();
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  CommObj *c = S->sessGetCommObj(S);
  uint8_t b[4] = {};
  EXPECT_EQ(NetbiosRead(c, b, 4), RC_NB_FAILURE);
  EXPECT_EQ(NetbiosWrite(c, b, 4), RC_NB_FAILURE);
  EXPECT_EQ(NetbiosFlush(c), RC_NB_FAILURE);
  EXPECT_EQ(NetbiosClose(c), RC_NB_FAILURE);

  values()->netbiosTimeout = 0;
  sessObj *T = newSession();
  ASSERT_NE(T, nullptr);
  ASSERT_EQ(T->sessOpen(T), 0);
  const NCB *ncb = nbConn(T->sessGetCommObj(T))->ncb;
  EXPECT_EQ(ncb->ncb_rto, 0);
  EXPECT_EQ(ncb->ncb_sto, 0);
  EXPECT_EQ(signOn(T), 0);
}

TEST_F(NetbiosTest, ReturnCodesTextsAndOptionBlock) {
  EXPECT_EQ(nbMapRc(5), RC_NB_TIMEOUT);
  EXPECT_EQ(nbMapRc(24), RC_NB_TIMEOUT);
  EXPECT_EQ(nbMapRc(10), RC_NB_FAILURE);
  EXPECT_STREQ(nbRcText(0x30), "The name was defined by another local process.");
  EXPECT_STREQ(nbRcText(0x99), "Unknown netbios error.");
  UCHAR field[NCBNAMSZ];
  nbCopyName(field, "SIXTEENCHARSLONG");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(field)), "SIXTEENCHARSLON");

  CommObj *c = new_CommObj(mempoolCreate(4), nullptr);
  vldtest::ScopeExit freeIt([c] { mempoolDestroy(c->pool); });
  ASSERT_EQ(commLoadMethod(c, COMM_NETBIOS), 0);
  EXPECT_EQ(c->slots.open, NetbiosOpen);
  EXPECT_EQ(c->slots.term, NetbiosTerm);
  EXPECT_EQ(nbConn(c)->state, NB_READY);
  values()->lanAdapter = 1;
  ASSERT_EQ(setCommInfo(c, values(), COMM_NETBIOS), 0);
  char name[17];
  uint32_t v = 0;
  ASSERT_EQ(c->commFunc.commGetOption(c, 1, name), 1);
  EXPECT_STREQ(name, "VELDSERV1");
  ASSERT_EQ(c->commFunc.commGetOption(c, 2, &v), 1);
  EXPECT_EQ(v, 16384u);
  ASSERT_EQ(c->commFunc.commGetOption(c, 3, &v), 1);
  EXPECT_EQ(v, 60u);
  ASSERT_EQ(c->commFunc.commGetOption(c, 4, &v), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(c->commFunc.commGetOption(c, 5, &v), 0);
}

} // namespace
