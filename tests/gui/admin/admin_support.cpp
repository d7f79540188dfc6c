// Helpers of the administrative controllers' tests.

#include "admin_support.h"

#include "coreinit.h"
#include "cubackup.h"
#include "cufs.h"
#include "cutxn.h"
#include "fmname.h"
#include "guirc.h"
#include "mempool.h"
#include "session.h"
#include "srvinv.h"
#include "veqnls.h"

#include <cstdlib>
#include <memory>

namespace admintest {

// The core member is declared ahead of options, ss and boxes, so this runs before they are
// constructed and the destructor runs after they are gone.
AdminTest::Core::Core() { coreGlobalInit(); }

// Undoes the NLInit of SetUp. Being here and not in TearDown, it keeps the message texts loaded
// while the other members are destroyed.
AdminTest::Core::~Core() {
  NLTerm();
  coreGlobalTerm();
}

void AdminTest::SetUp() {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  // Without the environment variable the repository is looked for in the current directory. A
  // failed assertion leaves SetUp at once, before the server is started.
  ASSERT_EQ(NLInit((std::string(bin ? bin : ".") + "/vdcameng.txt").c_str(), 30, nullptr), 0);
  mempoolInit();
  // A second node, known to the server, that rules give access to.
  ss.config().nodes.push_back({"OTHER", "PW2", false, "", ""});
  // Runs after OTHER is added, so an override sees that node, and before connect, which starts the
  // session with these settings.
  configure(ss.config());
  ASSERT_TRUE(ss.connect());
  // The session queries as its own node and owner at first.
  S()->sessSetString(S(), sessQueryNode, S()->sessGetString(S(), sessNodeName));
  S()->sessSetString(S(), sessQueryOwner, S()->sessGetString(S(), sessOwner));
}

void AdminTest::TearDown() {
  ss.disconnect();
}

int32_t AdminTest::addFileSpace(const char *name) {
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
  EXPECT_EQ(cuFSAdd(S(), name, "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
  // cuFSAdd gives back a status, so the id is looked up by name in the server's inventory.
  for (const auto &f : server().inventory().fileSpaces("NODE1"))
    if (f.name == name) return static_cast<int32_t>(f.id);
  // The fatal assertions need a void function, so this records the failure and the test carries on
  // with id 0.
  ADD_FAILURE() << "file space " << name << " was not registered";
  return 0;
}

void AdminTest::backIns(int32_t fsID, const char *hl, const char *ll, uint16_t type) {
  // The deleter frees the specification even when an assertion below returns early.
  std::unique_ptr<FileSpec, void (*)(FileSpec *)> f(fmNewFileSpec("D:", hl, ll),
                                                     [](FileSpec *p) { fmDeleteFileSpec(p); });
  fmSetFsID(f.get(), fsID);
  const auto data = filestest::attributeData(hl, ll, 10, type);
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackIns(S(), f.get(), static_cast<uint8_t>(type), 1, 11, "", data.data(),
                      static_cast<uint16_t>(data.size()), 0, 0, 1),
            0);
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  // The vote goes in by address and can come back changed, so a zero return alone does not prove
  // that the object was committed.
  ASSERT_EQ(vote, TXN_VOTE_COMMIT);
}

std::vector<std::string> AdminTest::texts() const {
  std::vector<std::string> out;
  for (const auto &r : boxes.Records()) out.push_back(r.text);
  return out;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string messageText(int number) { return guiGetMessageText(number); }

}  // namespace admintest
