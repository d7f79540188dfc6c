// ringtool driven as a user drives it: the program runs under a
// pseudo-terminal in a folder of its own while the test reads the screen
// and types; what it wrote is then opened through the key database, the
// stash, the openssl tool and an independent MD2 check of the signature.

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "certbuild.h"
#include "keyring.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "ptyrun.h"
#include "ring_support.h"
#include "ringtool.h"
#include "secrng.h"
#include "stash.h"
#include "testsupport.h"
#include "webdb.h"
#include "x509trust.h"

namespace {

using Steps = std::vector<struct Step>;

// One exchange: wait until the screen shows `expect` (after the previous
// one), then type `keys`. A password step also waits for the terminal to
// be in the password reader's mode.
struct Step {
  // Compared with screen text from which carriage returns were removed, so a line end is written
  // "\n" here. It is a plain substring and may begin or end in the middle of a line.
  std::string expect;
  // The Enter key is "\r". An empty string types nothing, which makes the step a pure check that
  // the text appeared in its place in the sequence.
  std::string keys;
  // Left false for ordinary prompts; the driver then types as soon as the text is found.
  bool password = false;
};

// The main menu, the key menu and the menus below them end in this same prompt, so a match does
// not tell which menu is up. The order of the steps has to keep track of that.
const char kMenu[] = "Choice: ";
// This prompt is shared by the yes/no questions. A test that cares which question was asked puts a
// step with the question's own text and no keys before it.
const char kYesNo[] = "Answer Y (yes) or N (no):\n";
// Shown after results and error messages. A sequence that leaves this step out where the tool
// pauses gets stuck at the next menu prompt.
const char kPause[] = "Press Enter to continue.";

// Taking more as a Steps value lets callers pass a braced list directly.
void add(Steps &s, const Steps &more) { s.insert(s.end(), more.begin(), more.end()); }

// Gives the new ring its file name and nothing else. The ring has no password until setPassword
// follows.
Steps newRing(const std::string &name) {
  return {{kMenu, "n\r"}, {"(Enter keeps) keyfile.kyr.\n ", name + "\r"}};
}

// Fits a ring that has no password yet, because there is no step for the "Old password: " prompt.
// An empty days answers no to the expiry question; "30" answers yes and then types 30.
Steps setPassword(const std::string &pw, const std::string &days = "") {
  Steps s = {{kMenu, "p\r"},
             {"New password: ", pw + "\r", true},
             {"New password again: ", pw + "\r", true},
             {kYesNo, days.empty() ? "n\r" : "y\r"}};
  // The tool asks for the days between the yes answer and the final message, so this step has to
  // be inserted before the message is waited for.
  if (!days.empty()) s.push_back({"Days until it expires: ", days + "\r"});
  // Waiting for the message without typing makes a refused password stop the run here, and not at
  // some later prompt.
  s.push_back({"The password was set.\n", ""});
  return s;
}

// Fits a file that does not exist yet. For an existing one the tool first asks whether to replace
// it, and the sequence must answer that itself.
Steps save() { return {{kMenu, "s\r"}, {"Key ring saved in", ""}}; }

// From the key menu: a new key and its request; kind 'p' (PKCS #10) or 'r'.
Steps newKey(char kind, const std::string &label, const std::string &size,
             const std::string &file, const std::string &cn = "www.example.com",
             const std::string &country = "US") {
  // Goes through two further menus before the questions start. The repeated "leave it out.\n"
  // prompts are told apart by order alone, and a bare "\r" leaves that part of the name empty. The
  // steps stop after the file name without waiting for an outcome, so the same helper serves
  // requests that succeed and requests that cannot be written.
  return {{kMenu, "n\r"},
          {kMenu, std::string(1, kind) + "\r"},
          {kMenu, "e\r"},
          {"Label for the new key:\n", label + "\r"},
          {"Choose a key size: ", size + "\r"},
          {"leave it out.\n", cn + "\r"},
          {"leave it out.\n", "Example Org\r"},
          {"leave it out.\n", "\r"},
          {"leave it out.\n", "\r"},
          {"not abbreviated.\n", "\r"},
          {"leave it out.\n", "\r"},
          {"country code.\n", country + "\r"},
          {kMenu, "a\r"},
          {"File for the certificate request: ", file + "\r"}};
}

// Works on the selected key, which right after newKey is the new one. Exporting to a file that
// already holds a key adds a second block behind the first.
Steps exportKey(const std::string &file, const std::string &pw) {
  return {{kMenu, "e\r"},
          {"File to export the key to: ", file + "\r"},
          {"Transfer password: ", pw + "\r", true},
          {"Transfer password again: ", pw + "\r", true},
          {"The key was exported.\n", ""},
          {kPause, "\r"}};
}

// Enough when nothing is unsaved. With a changed ring the tool asks whether to save it, and the
// test has to add the steps for that.
Steps leave() { return {{kMenu, "x\r"}}; }

// Error output is merged into the returned text so that a failed check can print it. rc receives
// the wait status from pclose, not the bare exit code: 0 still means success, but an exit code of
// 1 arrives as 256.
std::string sh(const std::string &cmd, int *rc) {
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  // When the shell cannot be started, rc keeps the value the caller gave it, hence a start value
  // of -1.
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *rc = pclose(p);
  return out;
}

// Runs the tool as a separate process in a temporary folder that also serves as drive C:, then
// lets the test open the written files through the key database of its own process. That database
// is shared by the whole process, so it has to be emptied between tests and before another ring is
// read for comparison.
class RingTool : public ::testing::Test {
 protected:
  // Reads root_ while building platform_, which works because root_ is declared first and members
  // are built in the order of their declaration.
  RingTool() : platform_("C=" + root_.path()) {}
  void SetUp() override { webdb_deletewholedb(); }
  void TearDown() override { webdb_deletewholedb(); }

  // Runs ringtool through the steps; every step must have been taken and the
  // program must have ended by itself with status 0.
  // nlspath: where the catalogue is looked for (empty: beside the program).
  std::string drive(const Steps &steps, const std::string &nlspath = "") {
    // next is the index of the step being waited for, and pos is where in screen the previous
    // match ended. Both move forward together, once for each step taken.
    size_t next = 0, pos = 0;
    std::string screen;  // the output without the terminal's carriage returns
    // Counts the bytes of the output already copied. The driver is handed the output from its
    // beginning on each call, so without this count the same text would be appended again.
    size_t seen = 0;
    // Takes at most one step per call. When the wanted text is not there yet it returns with next
    // and pos unchanged, and a later call tries the same step again.
    auto driver = [&](int master, const std::string &out) {
      for (; seen < out.size(); ++seen)
        if (out[seen] != '\r') screen += out[seen];
      // After the last step the driver just goes on collecting output until the program ends; this
      // return also keeps steps[next] inside the vector.
      if (next == steps.size()) return;
      const Step &s = steps[next];
      // Searching from pos keeps a prompt that was already answered from matching twice, which
      // matters because "Choice: " comes back many times. Text between two matches is skipped
      // without complaint.
      size_t at = screen.find(s.expect, pos);
      if (at == std::string::npos) return;
      // The prompt can be on the screen before the terminal has changed its mode. Keys typed in
      // that gap would reach the terminal in its ordinary mode and not the password reader.
      if (s.password && !vldtest::ptyIsRaw(master)) return;
      pos = at + s.expect.size();
      vldtest::ptyType(master, s.keys);
      ++next;
    };
    // Copied to a local so that the child's function can use it after the terminal is set up.
    std::string dir = root_.path();
    vldtest::PtyRun run = vldtest::runInPty(
        [&] {
          // The child's function returns only on failure, because a successful execl replaces the
          // process. 126 and 127 then show up as the exit code and fail the check for 0 below.
          if (chdir(dir.c_str()) != 0) return 126;
          // A value inherited from the test's environment would otherwise decide which catalogue
          // the tool opens.
          if (nlspath.empty())
            unsetenv("NLSPATH");
          else
            setenv("NLSPATH", nlspath.c_str(), 1);
          unsetenv("DCEDIR");
          execl(RINGTOOL_FILE, "ringtool", static_cast<char *>(nullptr));
          return 127;
        },
        driver, 100, 40, 60000);
    // Keeps the last 1500 characters for failure messages; a shorter screen is kept whole.
    std::string tail = screen.substr(screen.size() > 1500 ? screen.size() - 1500 : 0);
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function returning
    // void and this one returns the screen. The message names the text that did not come.
    EXPECT_EQ(next, steps.size()) << "stopped waiting for \"" << (next < steps.size() ? steps[next].expect : "")
                                  << "\"; screen ends:\n" << tail;
    EXPECT_EQ(run.exitCode, 0) << tail;
    // Cut at the end of the last match. A caller that checks for the absence of a message
    // therefore covers the output up to its last step, not what was printed after it.
    return screen.substr(0, pos);
  }

  // The path for the test's own file access and for outside programs such as openssl. The same
  // file goes by its client name below when it is handed to the key database.
  std::string host(const std::string &name) const { return root_.file(name); }
  static std::string client(const std::string &name) { return "C:\\" + name; }

  // Lists the labels in the order the database walk gives them, which lets a test check what comes
  // first. Each entry handed out is freed here.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    webdb_node *cursor = nullptr;
    while (webdb_entry *e = webdb_getnext(&cursor)) {
      out.emplace_back(reinterpret_cast<const char *>(e->field[WEBDB_LABEL].data));
      webdb_freewebdb(e);
      // A null cursor is also what starts a walk, so calling again after the cursor became null
      // would begin at the first entry once more and the loop would not end.
      if (cursor == nullptr) break;
    }
    return out;
  }

  // The RSAPrivateKey DER of an entry's key under the password; empty when
  // it does not decrypt.
  static std::vector<uint8_t> privateKey(const std::string &label, const char *pw) {
    // Decrypts the key and encodes it again as plain DER, so that the same key taken from two
    // rings under two passwords can be compared byte for byte. A missing label and a wrong
    // password both give an empty vector.
    std::vector<uint8_t> out;
    webdb_entry *e = webdb_getentrybylabel(label.c_str());
    if (e == nullptr) return out;
    PKCS1_KeyCell *key = PKCS8_DecodePrivateKey(e->field[WEBDB_PRIVATE].data, e->field[WEBDB_PRIVATE].len, pw);
    webdb_freewebdb(e);
    if (key == nullptr) return out;
    // Starts as null so that the free below is harmless when encoding fails without setting it.
    uint8_t *der = nullptr;
    uint32_t len = 0;
    if (PKCS1_EncodePrivateKey(&der, &len, key) == 0) out.assign(der, der + len);
    std::free(der);
    PKCS1_DestroyKey(key);
    return out;
  }

  // Declared before platform_, so the folder exists before the drive mapping is made and is
  // removed after the mapping is gone.
  vldtest::TempDir root_;
  vldtest::ScopedPlatform platform_;
};

TEST_F(RingTool, NewRingWithExpiringPasswordAndStashOpensWithPasswordOrStash) {
  Steps s = newRing("ring.kyr");
  add(s, setPassword("ring secret", "30"));
  add(s, {{kMenu, "t\r"}, {"Password stashed in ring.sth\n", ""}, {kPause, "\r"}});
  add(s, save());
  add(s, leave());
  drive(s);

  ASSERT_TRUE(std::filesystem::exists(host("ring.kyr")));
  ASSERT_TRUE(std::filesystem::exists(host("ring.sth")));
  // The wrong password is tried first, while the database is still empty, so the refusal cannot be
  // hidden by a ring that is already loaded.
  EXPECT_EQ(webdb_read(client("ring.kyr").c_str(), "wrong"), WEBDB_BAD_PASSWORD);
  ASSERT_EQ(webdb_read(client("ring.kyr").c_str(), "ring secret"), WEBDB_OK);
  // A new ring starts with the built-in roots.
  EXPECT_FALSE(labels().empty());
  // Both times are widened to signed 64 bits before subtracting; an expiry in the past then gives
  // a negative number and fails the check below, where unsigned arithmetic would wrap to a large
  // one.
  int64_t left = int64_t(webdb_qpasswdexpire()) - int64_t(std::time(nullptr));
  // The expiry was counted from the moment the password was set, so a little less than 30 days is
  // left by now. With 30 * 86400 = 2592000 seconds, anything above 2591400 and up to 2592000
  // passes, which allows ten minutes for the run.
  EXPECT_GT(left, 30 * 86400 - 600);
  EXPECT_LE(left, 30 * 86400);
  // Emptied so that the read with the stashed password has to load the ring by itself.
  webdb_deletewholedb();
  char *stashed = webdb_recoverstash(client("ring.kyr").c_str());
  ASSERT_NE(stashed, nullptr);
  EXPECT_EQ(webdb_read(client("ring.kyr").c_str(), stashed), WEBDB_OK);
  std::free(stashed);

  // Reopened in the tool: the password is asked once, the expiry shown.
  Steps again = {{kMenu, "o\r"},
                 {"Key ring file to open:\n", "ring.kyr\r"},
                 {"Password for ring.kyr: ", "ring secret\r", true},
                 {"has an expiry date", ""},
                 {kPause, "\r"},
                 {"Key ring file: ring.kyr", ""},
                 {"S - Save the key ring", ""}};
  add(again, leave());
  drive(again);
}

// The authority's own self-signed root is received into a new ring (and
// offered as self-signed first). Opening another ring in the same session
// makes that ring's roots the trusted ones: a certificate it vouches for is
// received at once.
TEST_F(RingTool, SelfSignedRootIsReceivedAndAnOpenedRingsRootsAreTrusted) {
  // Two unrelated authorities are made, and "served" is issued by "other". The first ring does not
  // hold that root, so receiving "served" without a further question depends on the second ring
  // having been opened.
  ringtest::Pki pki;
  ASSERT_TRUE(pki.root("ca_self", "/CN=VELD Authority/O=Example/C=US") &&
              pki.root("other", "/CN=Other Authority/O=Example/C=US") &&
              pki.issue("served", "/CN=served.example/O=Example/C=US", "other", false));
  std::filesystem::copy_file(pki.file("ca_self.pem"), host("ca_self.pem"));
  std::filesystem::copy_file(pki.file("served.pem"), host("served.pem"));
  // webdb_write stores what this process's database holds, so the root goes in first and the file
  // is written from it. Afterwards the database is emptied and the root table rebuilt, so that
  // this setup does not stay behind in the test process.
  ringtest::trustAsRoot(pki.der("other"), "other root");
  ASSERT_EQ(webdb_write(client("other.kyr").c_str(), "other pw"), 0u);
  webdb_deletewholedb();
  X509_RebuildRootTable(1);

  // Both questions about saving are answered no: the first lets the open go on without writing
  // first.kyr, the second ends the program without writing other.kyr.
  Steps s = newRing("first.kyr");
  add(s, {{kMenu, "r\r"},
          {"Certificate file (Enter keeps) Cert.txt.\n", "ca_self.pem\r"},
          {"The certificate is self-signed. Add it? ", ""},
          {kYesNo, "y\r"},
          {"Label for the entry:\n", "authority\r"},
          {"The certificate was added.\n", ""},
          {kPause, "\r"},
          {kMenu, "o\r"},
          {"The key ring has changed. Save it?\n", ""},
          {kYesNo, "n\r"},
          {"Key ring file to open:\n", "other.kyr\r"},
          {"Password for other.kyr: ", "other pw\r", true},
          {kMenu, "r\r"},
          {"Certificate file (Enter keeps) Cert.txt.\n", "served.pem\r"},
          {"Label for the entry:\n", "served\r"},
          {"The certificate was added.\n", ""},
          {kPause, "\r"},
          {kMenu, "x\r"},
          {"The key ring has changed. Save it?\n", ""},
          {kYesNo, "n\r"}});
  std::string screen = drive(s);
  EXPECT_EQ(screen.find("No certificate could be read from the file,"), std::string::npos) << screen;
}

// A changed password, saved, is the one the stash beside the ring gives.
TEST_F(RingTool, ChangedPasswordRewritesTheStash) {
  // The ring and its stash are written by the test and no step below chooses the stash command. A
  // stash that gives the new password must therefore have been rewritten in the course of changing
  // the password and saving.
  ASSERT_EQ(webdb_write(client("ring.kyr").c_str(), "old pw"), 0u);
  ASSERT_EQ(webdb_stash(client("ring.kyr").c_str(), "old pw"), 0u);
  webdb_deletewholedb();
  Steps s = {{kMenu, "o\r"},
             {"Key ring file to open:\n", "ring.kyr\r"},
             {"Password for ring.kyr: ", "old pw\r", true},
             {kMenu, "p\r"},
             {"Old password: ", "old pw\r", true},
             {"New password: ", "new pw\r", true},
             {"New password again: ", "new pw\r", true},
             {kYesNo, "n\r"},
             {"The password was set.\n", ""},
             {kMenu, "s\r"},
             {"The file exists. Replace it?", ""},
             {kYesNo, "y\r"},
             {"Key ring saved in", ""}};
  add(s, leave());
  drive(s);
  char *stashed = webdb_recoverstash(client("ring.kyr").c_str());
  ASSERT_NE(stashed, nullptr);
  EXPECT_STREQ(stashed, "new pw");
  EXPECT_EQ(webdb_read(client("ring.kyr").c_str(), stashed), WEBDB_OK);
  std::free(stashed);
}

TEST_F(RingTool, NewKeysGetPkcs10RequestsThatOpensslParsesAndMd2Verifies) {
  // choice is what is typed at the key size prompt and bits is the size it must lead to: "1" gives
  // 508 and "2" gives 512.
  struct Case {
    const char *label, *choice, *file;
    int bits;
  };
  const Case cases[] = {{"small", "1", "req508.txt", 508}, {"web", "2", "req512.txt", 512}};
  Steps s = newRing("keys.kyr");
  add(s, setPassword("pw one"));
  // The key menu is entered once for both keys, since the tool returns to it after each request.
  // The "b" after the loop leads back to the main menu, where saving is offered.
  s.push_back({kMenu, "k\r"});
  for (const Case &c : cases) {
    add(s, newKey('p', c.label, c.choice, c.file));
    add(s, {{"The certificate request was written.\n", ""}, {"The new key is in the key ring.\n", ""},
            {kPause, "\r"}});
  }
  add(s, {{kMenu, "b\r"}});
  add(s, save());
  add(s, leave());
  drive(s);

  ASSERT_EQ(webdb_read(client("keys.kyr").c_str(), "pw one"), WEBDB_OK);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = vldtest::readFile(host(c.file));
    // rfind with position 0 can match only at the start of the text, so this demands that the file
    // begins with the header line.
    EXPECT_EQ(text.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\n", 0), 0u);
    int rc = -1;
    // This command parses and prints the request without checking its signature. The signature is
    // checked by the Java program further down.
    std::string shown = sh("openssl req -noout -text -in " + host(c.file), &rc);
    EXPECT_EQ(rc, 0) << shown;
    EXPECT_NE(shown.find("CN = www.example.com"), std::string::npos) << shown;
    EXPECT_NE(shown.find("C = US"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(" + std::to_string(c.bits) + " bit)"), std::string::npos) << shown;
    std::string verified = sh(std::string("java ") + REQVERIFY_JAVA + " " + host(c.file), &rc);
    EXPECT_EQ(rc, 0) << verified;
    EXPECT_NE(verified.find("verified " + std::to_string(c.bits) + " bits"), std::string::npos) << verified;
    webdb_entry *e = webdb_getentrybylabel(c.label);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(webdb_pksize(e), c.bits);
    webdb_freewebdb(e);
    // Shows that the stored key can be decrypted with the ring's password, which the size check on
    // the entry does not.
    EXPECT_FALSE(privateKey(c.label, "pw one").empty());
  }
}

TEST_F(RingTool, RfcRequestIsAMicOnlyMessage) {
  Steps s = newRing("r.kyr");
  add(s, setPassword("pw"));
  s.push_back({kMenu, "k\r"});
  add(s, newKey('r', "rfc", "2", "rfc.txt"));
  // Unlike the PKCS #10 tests this one does not wait for the message that the key was stored; the
  // key is looked up in the saved ring at the end.
  add(s, {{"The certificate request was written.\n", ""}, {kPause, "\r"}, {kMenu, "b\r"}});
  add(s, save());
  add(s, leave());
  drive(s);
  std::string text = vldtest::readFile(host("rfc.txt"));
  EXPECT_NE(text.find("-----BEGIN PRIVACY-ENHANCED MESSAGE-----"), std::string::npos) << text;
  EXPECT_NE(text.find("MIC-ONLY"), std::string::npos) << text;
  ASSERT_EQ(webdb_read(client("r.kyr").c_str(), "pw"), WEBDB_OK);
  EXPECT_FALSE(privateKey("rfc", "pw").empty());
}

TEST_F(RingTool, TwoKeysExportedToOneFileImportIntoASecondRing) {
  Steps s = newRing("one.kyr");
  add(s, setPassword("first pw"));
  s.push_back({kMenu, "k\r"});
  // Both exports go to keys.txt with one transfer password, so the file ends up holding two
  // blocks, alpha's first.
  for (const char *label : {"alpha", "beta"}) {
    // Entries of one ring need subjects of their own.
    add(s, newKey('p', label, "1", std::string(label) + ".req", std::string(label) + ".example.com"));
    add(s, {{"The new key is in the key ring.\n", ""}, {kPause, "\r"}});
    add(s, exportKey("keys.txt", "move it"));
  }
  add(s, {{kMenu, "b\r"}});
  add(s, save());
  // The second ring: its password differs from the transfer password,
  // which is asked for once and serves both blocks.
  add(s, newRing("two.kyr"));
  add(s, setPassword("second pw"));
  add(s, {{kMenu, "k\r"},
          {kMenu, "m\r"},
          {"File to import keys from: ", "keys.txt\r"},
          {"Transfer password: ", "move it\r", true},
          {"Transfer password again: ", "move it\r", true},
          {"A key was imported.\n", ""},
          {"A key was imported.\n", ""},
          {kPause, "\r"},
          {kMenu, "b\r"}});
  add(s, save());
  add(s, leave());
  std::string screen = drive(s);
  EXPECT_EQ(screen.find("No key was imported."), std::string::npos);

  // alpha's block must start the file and beta's must be found as well, which shows that the
  // second export added to the file and did not replace it.
  std::string exported = vldtest::readFile(host("keys.txt"));
  EXPECT_EQ(exported.rfind("alpha\n----- BEGIN NERROW KEY -----\n", 0), 0u) << exported;
  EXPECT_NE(exported.find("beta\n----- BEGIN NERROW KEY -----\n"), std::string::npos);

  ASSERT_EQ(webdb_read(client("one.kyr").c_str(), "first pw"), WEBDB_OK);
  // Both keys are taken out as DER before the database is emptied. The two rings use the same
  // labels, so they are loaded one after the other and not together.
  std::vector<uint8_t> alpha = privateKey("alpha", "first pw"), beta = privateKey("beta", "first pw");
  ASSERT_FALSE(alpha.empty());
  ASSERT_FALSE(beta.empty());
  webdb_deletewholedb();
  ASSERT_EQ(webdb_read(client("two.kyr").c_str(), "second pw"), WEBDB_OK);
  // Equal DER means that the import encrypted the same key anew under the second ring's password,
  // without changing it.
  EXPECT_EQ(privateKey("alpha", "second pw"), alpha);
  EXPECT_EQ(privateKey("beta", "second pw"), beta);
}

TEST_F(RingTool, KeyMenuShowsMarksMakesDefaultAndDeletesTheSelectedKey) {
  Steps s = newRing("k.kyr");
  add(s, setPassword("pw"));
  s.push_back({kMenu, "k\r"});
  add(s, newKey('p', "mine", "1", "mine.req", "mine.example.com"));
  // No step selects the key: the tool shows a new key as selected by itself. The menu offers "U"
  // or "R" depending on the key's present state, so waiting for the menu line checks that the mark
  // was really changed.
  add(s, {{"The new key is in the key ring.\n", ""}, {kPause, "\r"},
          {"Selected key:  mine\n", ""},
          {kMenu, "i\r"},
          {"It holds an encrypted private key.\nKey size in bits: 508.\n", ""},
          {kPause, "\r"},
          {kMenu, "r\r"}, {kYesNo, "y\r"}, {"It is a trusted root now.\n", ""}, {kPause, "\r"},
          {"U - Remove trusted-root status\n", ""},
          {kMenu, "u\r"}, {kYesNo, "y\r"}, {"It is no longer a trusted root.\n", ""}, {kPause, "\r"},
          {"R - Make it a trusted root\n", ""},
          {kMenu, "f\r"}, {kYesNo, "y\r"}, {"It is the default key now.\n", ""}, {kPause, "\r"},
          {kMenu, "b\r"}});
  add(s, save());
  add(s, leave());
  drive(s);
  ASSERT_EQ(webdb_read(client("k.kyr").c_str(), "pw"), WEBDB_OK);
  ASSERT_FALSE(labels().empty());
  // The ring also holds the built-in roots, so coming first in the walk is what shows that the key
  // was made the default.
  EXPECT_EQ(labels().front(), "mine");

  // Opened again: the key is chosen by browsing, then deleted; without a
  // selection the commands that need one are gone.
  Steps t = {{kMenu, "o\r"}, {"Key ring file to open:\n", "k.kyr\r"},
             {"Password for k.kyr: ", "pw\r", true},
             {kMenu, "k\r"},
             {"Selected key:  (none)\n", ""},
             {kMenu, "s\r"},
             {" Key: mine\n", ""},
             {kMenu, "s\r"},
             {"Selected key:  mine\n", ""},
             {kMenu, "d\r"}, {kYesNo, "y\r"}, {"The key was deleted.\n", ""}, {kPause, "\r"},
             {"Selected key:  (none)\n\nS - Select a key\nN - New key pair and certificate request\n"
              "M - Import keys from a file\nB - Back to the main menu\n", ""},
             {kMenu, "b\r"},
             // Leaving with the change unsaved, declining to replace the
             // file keeps the tool running; the second time it is left.
             {kMenu, "x\r"}, {"Save it?\n", ""}, {kYesNo, "y\r"},
             {"Replace it?", ""}, {kYesNo, "n\r"}, {kPause, "\r"},
             {"Key ring file: k.kyr", ""},
             {kMenu, "x\r"}, {"Save it?\n", ""}, {kYesNo, "n\r"}};
  // Both ways out leave the file alone: the first run-through says yes to saving but no to
  // replacing, the second says no to saving. The deletion therefore exists only in the tool's
  // memory.
  drive(t);
  webdb_deletewholedb();
  ASSERT_EQ(webdb_read(client("k.kyr").c_str(), "pw"), WEBDB_OK);
  // The deleted key is still first in the file, because the change was never saved.
  EXPECT_EQ(labels().front(), "mine");
}

TEST_F(RingTool, YesIsTheCatalogueKeyAndAlwaysY) {
  // A catalogue whose yes key is J.
  std::string cat = vldtest::readFile(std::string(std::getenv("VLD_TEST_SOURCE_DIR")) +
                                      "/security/webseclib/secnls.cat");
  // The line is matched with its line breaks on both sides, so another message that merely
  // contains the same characters is not hit. The assertion below guards the replace, which would
  // throw on npos.
  size_t at = cat.find("\n301 Y\n");
  ASSERT_NE(at, std::string::npos);
  // 7 is the length of "\n301 Y\n". The replacement is equally long, so the rest of the catalogue
  // keeps its place.
  cat.replace(at, 7, "\n301 J\n");
  std::filesystem::create_directory(host("nls"));
  vldtest::writeFile(host("nls/secnls.cat"), cat);
  // "j" must work because the catalogue says J, and "y" must work although this catalogue does not
  // name it. Both are typed in lower case, so the comparison may not depend on case.
  for (const char *yes : {"j", "y"}) {
    SCOPED_TRACE(yes);
    std::string ring = std::string(yes) + ".kyr";
    Steps s = newRing(ring);
    add(s, {{kMenu, "x\r"}, {"Save it?\n", ""}, {kYesNo, std::string(yes) + "\r"},
            {"Key ring saved in " + ring, ""}});
    // There is no leave() at the end: the exit was already chosen, and the program ends once the
    // ring is saved.
    drive(s, "C:\\nls\\@N");
    EXPECT_TRUE(std::filesystem::exists(host(ring)));
  }
}

TEST_F(RingTool, WithoutCatalogueEveryItemIsErrorAndEChoosesExit) {
  Steps s = {{"E - Error opening message catalog.\nE - Error opening message catalog.\n"
              "E - Error opening message catalog.\n",
              ""},
             {"Error opening message catalog.", "e\r"}};
  // The folder named here was not created, so the catalogue cannot be opened. The one failure text
  // must then stand in for each item, and the other error text must not appear.
  std::string screen = drive(s, "C:\\nowhere\\@N");
  EXPECT_EQ(screen.find("Error accessing message catalog"), std::string::npos);
}

TEST_F(RingTool, FailedOpenHoldsNoRingSoNothingIsSavedOverAFile) {
  Steps s = newRing("keep.kyr");
  add(s, setPassword("keep pw"));
  add(s, save());
  // A missing file, then the ring itself with a wrong password given up.
  add(s, {{kMenu, "o\r"},
          {"Key ring file to open:\n", "missing.kyr\r"},
          {"The key ring could not be opened.\n", ""},
          {"Key ring file: (none)", ""},
          {kMenu, "s\r"},  // not offered: the menu comes again
          {"Key ring file: (none)", ""},
          {kMenu, "o\r"},
          {"Key ring file to open:\n", "keep.kyr\r"},
          {"Password for keep.kyr: ", "nope\r", true},
          {"Password for keep.kyr: ", "\r", true},
          {"Key ring file: (none)", ""},
          {kMenu, "a\r"},
          {"Key ring file: (none)", ""}});
  // Leaving asks no question about saving, since after the failed opens there is no ring that
  // could have changed.
  add(s, leave());
  std::string before;
  std::string screen = drive(s);
  // The save command was rightly on the menu while the new ring was open, so its absence is
  // checked only from the failure onwards.
  size_t failed = screen.find("The key ring could not be opened.");
  ASSERT_NE(failed, std::string::npos);
  EXPECT_EQ(screen.find("S - Save the key ring", failed), std::string::npos);
  EXPECT_EQ(screen.find("Replace it?"), std::string::npos);
  // The file still opens with its original password and still has entries, so neither the failed
  // open nor the typed "s" and "a" wrote over it.
  ASSERT_EQ(webdb_read(client("keep.kyr").c_str(), "keep pw"), WEBDB_OK);
  EXPECT_FALSE(labels().empty());
}

TEST_F(RingTool, ExpiryDaysOutsideTheFileRangeAreAskedAgain) {
  Steps s = newRing("days.kyr");
  // 50000 days are 4320000000 seconds, which exceeds the largest 32-bit value, 4294967295, even
  // before the current time is added. After each refusal the tool must ask for the days again
  // without starting over with the password.
  add(s, {{kMenu, "p\r"},
          {"New password: ", "d\r", true},
          {"New password again: ", "d\r", true},
          {kYesNo, "y\r"},
          {"Days until it expires: ", "-1\r"},
          {"The number of days is out of range.\n", ""},
          {"Days until it expires: ", "99999999999\r"},
          {"The number of days is out of range.\n", ""},
          {"Days until it expires: ", "50000\r"},
          {"The number of days is out of range.\n", ""},
          {"Days until it expires: ", "2\r"},
          {"The password was set.\n", ""}});
  add(s, save());
  add(s, leave());
  drive(s);
  ASSERT_EQ(webdb_read(client("days.kyr").c_str(), "d"), WEBDB_OK);
  int64_t left = int64_t(webdb_qpasswdexpire()) - int64_t(std::time(nullptr));
  // 2 days are 172800 seconds; as before, ten minutes are allowed for the run.
  EXPECT_GT(left, 2 * 86400 - 600);
  EXPECT_LE(left, 2 * 86400);
}

TEST(RingToolExpiry, DaysAreCheckedAgainstThe32BitTime) {
  struct Case {
    int64_t now, days;
    bool ok;
    uint32_t expiry;
  };
  const int64_t now = 1700000000;
  // The largest number of days that still fits. (4294967295 - 1700000000) / 86400 is 30034 after
  // rounding down, which gives an expiry of 4294937600; one day more gives 4295024000 and is
  // refused.
  const int64_t last = (int64_t(UINT32_MAX) - now) / 86400;
  // 0 days is accepted and means now. 25000 days give 3860000000, above the signed 32-bit limit
  // but within the unsigned one. INT64_MAX / 2 days cannot be turned into seconds in 64 bits, so
  // the range has to be tested before multiplying.
  const Case cases[] = {{now, 0, true, uint32_t(now)},
                        {now, 30, true, uint32_t(now + 30 * 86400)},
                        {now, last, true, uint32_t(now + last * 86400)},
                        {now, last + 1, false, 0},
                        {now, -1, false, 0},
                        {now, 25000, true, uint32_t(now + 25000LL * 86400)},  // beyond 2038
                        {now, INT64_MAX / 2, false, 0}};
  for (const Case &c : cases) {
    uint32_t expiry = 0;
    EXPECT_EQ(rt_expiry_time(c.now, c.days, &expiry), c.ok) << c.days;
    // The expiry is compared only for accepted values. The 0 in the refused rows fills the field
    // and makes no demand on what the function leaves there.
    if (c.ok) {
      EXPECT_EQ(expiry, c.expiry) << c.days;
    }
  }
}

TEST_F(RingTool, RequestThatCannotBeWrittenIsNotReportedAndItsKeyNotStored) {
  // Writes to the request file fail (a full device); a folder that does not
  // exist cannot even be opened.
  std::filesystem::create_symlink("/dev/full", host("full"));
  Steps s = newRing("w.kyr");
  add(s, setPassword("pw"));
  s.push_back({kMenu, "k\r"});
  // The name "full" leads through the link to a device that can be opened but fails when written
  // to, so this covers the write error. The second request, in a missing folder, covers the open
  // error.
  add(s, newKey('p', "lost", "1", "full"));
  add(s, {{"The request file could not be opened or written.\n", ""}, {kPause, "\r"}});
  add(s, newKey('r', "lost2", "1", "nofolder/req.txt"));
  add(s, {{"The request file could not be opened or written.\n", ""}, {kPause, "\r"}, {kMenu, "b\r"}});
  add(s, save());
  add(s, leave());
  std::string screen = drive(s);
  EXPECT_EQ(screen.find("The certificate request was written."), std::string::npos);
  // The link must still be there, so the tool may not have removed or replaced the file it failed
  // to write.
  EXPECT_TRUE(std::filesystem::is_symlink(host("full")));
  ASSERT_EQ(webdb_read(client("w.kyr").c_str(), "pw"), WEBDB_OK);
  // The save in between makes this meaningful: a key stored in spite of the failed request would
  // now be in the file.
  EXPECT_EQ(webdb_getentrybylabel("lost"), nullptr);
  EXPECT_EQ(webdb_getentrybylabel("lost2"), nullptr);
}

TEST_F(RingTool, KeyFileLongerThanTheImportReadsIsReported) {
  Steps s = newRing("a.kyr");
  add(s, setPassword("pw"));
  s.push_back({kMenu, "k\r"});
  add(s, newKey('p', "first", "1", "first.req"));
  add(s, {{"The new key is in the key ring.\n", ""}, {kPause, "\r"}});
  // The transfer password is the same as the password of the ring that imports later. That is why
  // the import below has no step for a transfer password, while the import with differing
  // passwords does.
  add(s, exportKey("big.txt", "pw"));
  add(s, {{kMenu, "b\r"}});
  add(s, save());
  add(s, leave());
  drive(s);
  // Padding after the block pushes the file past what an import reads.
  std::string text = vldtest::readFile(host("big.txt"));
  // 9000 added bytes exceed the 8192 on their own, whatever the length of the block. The padding
  // goes behind the block, so the key lies within the part that is read and must still be
  // imported.
  vldtest::writeFile(host("big.txt"), text + std::string(9000, '\n'));

  Steps t = newRing("b.kyr");
  add(t, setPassword("pw"));
  add(t, {{kMenu, "k\r"},
          {kMenu, "m\r"},
          {"File to import keys from: ", "big.txt\r"},
          {"Only the first 8192 bytes of the file were read", ""},
          {"A key was imported.\n", ""},
          {kPause, "\r"},
          {kMenu, "b\r"}});
  add(t, save());
  add(t, leave());
  drive(t);
  ASSERT_EQ(webdb_read(client("b.kyr").c_str(), "pw"), WEBDB_OK);
  EXPECT_FALSE(privateKey("first", "pw").empty());
}

// ---- in-process pieces ------------------------------------------------------

class RingToolTexts : public ::testing::Test {
 protected:
  // nls_ is set before SetUp runs and restored after TearDown. Resetting at both points keeps a
  // catalogue opened under another path out of these tests, and this one out of later tests.
  void SetUp() override { rt_catalog_reset(); }
  void TearDown() override { rt_catalog_reset(); }
  // The source folder comes from the environment, and the variable must be set before the fixture
  // is built.
  vldtest::ScopedEnv nls_{"NLSPATH", std::string(std::getenv("VLD_TEST_SOURCE_DIR")) +
                                         "/security/webseclib/@N"};
};

TEST_F(RingToolTexts, StashNameShownFollowsTheLibrarysRule) {
  // An extension of up to three characters is replaced, so "a.b" gives "a.sth". The longer one in
  // "name.longer" counts as part of the name and ".sth" is added behind it.
  const char *cases[][2] = {{"keyfile.kyr", "keyfile.sth"}, {"ring", "ring.sth"},
                            {"a.b", "a.sth"},               {"name.longer", "name.longer.sth"},
                            {"x.abc", "x.sth"}};
  for (auto &c : cases) {
    // Both names are allocated for the caller and freed at the end of each round.
    char *shown = rt_stash_display_name(c[0]);
    char *library = webdb_stashname(c[0]);
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown, c[1]);
    EXPECT_STREQ(shown, library);
    std::free(shown);
    std::free(library);
  }
}

TEST_F(RingToolTexts, EveryMenuKeyIsAnUpperCaseLetterUniqueInItsMenu) {
  RingToolState *s = rt_new_state();
  ASSERT_NE(s, nullptr);
  // The item numbers of each menu, listed by hand: an item added to the tool must be added here to
  // be checked. Order does not matter, as 229 in the first list shows.
  const std::vector<std::vector<int>> menus = {
      {200, 201, 202, 203, 204, 229, 205, 206, 207},
      {208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218},
      {219, 220, 221, 222}, {223, 224, 225}, {226, 227, 228}};
  for (const auto &menu : menus) {
    // Started anew for each menu, because the same letter may be used in different menus but only
    // once within one.
    std::string keys;
    for (int id : menu) {
      menuitem *item = rt_item(s, id);
      ASSERT_NE(item, nullptr) << id;
      // The cast is needed because isupper is undefined for negative values, which a plain char
      // may have.
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(item->key))) << id;
      EXPECT_EQ(keys.find(item->key), std::string::npos) << id;
      EXPECT_GT(std::strlen(item->text), 0u) << id;
      keys += item->key;
    }
  }
  EXPECT_STREQ(catalog_text(RT_MSG_NONE), RT_NONE);
  rt_free_state(s);
}

TEST(RingToolPkcs10, RequestOfCountryAndCommonNameHasTwoRdnsAndEmptyAttributes) {
  RNG_Context *random = RNG_CreateContext();
  ASSERT_NE(random, nullptr);
  // The random context is needed only to make the key and is released before the result is
  // checked, so it is freed on failure too.
  PKCS1_KeyCell *key = PKCS1_CreatePrivateKeyBySize(random, 512);
  RNG_DestroyContext(random);
  ASSERT_NE(key, nullptr);
  uint8_t *subject = nullptr, *req = nullptr;
  uint32_t subjectLen = 0, reqLen = 0;
  // Parts given as null and the one given as an empty string must both be left out, leaving the
  // country and the common name as the two entries counted below.
  ASSERT_EQ(rt_compose_pkcs10("DE", nullptr, nullptr, nullptr, nullptr, "host", "", key, &subject,
                              &subjectLen, &req, &reqLen),
            0);
  const unsigned char *p = req;
  X509_REQ *parsed = d2i_X509_REQ(nullptr, &p, reqLen);
  ASSERT_NE(parsed, nullptr);
  // d2i_X509_REQ moves p past what it parsed, so this demands that the request fills the buffer
  // with no bytes left over.
  EXPECT_EQ(p, req + reqLen);
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(parsed)), 2);
  EXPECT_EQ(X509_REQ_get_attr_count(parsed), 0);
  X509_REQ_free(parsed);
  // The information ends with the attributes [0] of no content, just
  // before the signature algorithm.
  const uint8_t md2Alg[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
  std::string der(reinterpret_cast<char *>(req), reqLen);
  size_t alg = der.find(std::string(reinterpret_cast<const char *>(md2Alg), sizeof md2Alg));
  ASSERT_NE(alg, std::string::npos);
  // The length 2 has to be given because the second byte is zero; built from the literal alone,
  // the string would end before it.
  EXPECT_EQ(der.substr(alg - 2, 2), std::string("\xA0\x00", 2));
  std::free(subject);
  std::free(req);

  struct Refused {
    const char *country, *state, *org, *cn;
  };
  // The rows stand for a missing country, one of three letters, one with a character that is not a
  // letter, a missing common name, a state of two letters, and a common name that is empty.
  const Refused refused[] = {{nullptr, nullptr, "Org", "cn"},  {"USA", nullptr, nullptr, "cn"},
                             {"U*", nullptr, nullptr, "cn"},   {"US", nullptr, nullptr, nullptr},
                             {"US", "NY", nullptr, "cn"},      {"US", nullptr, nullptr, ""}};
  for (const Refused &r : refused) {
    EXPECT_EQ(rt_compose_pkcs10(r.country, r.state, nullptr, r.org, nullptr, r.cn, nullptr, key, &subject,
                                &subjectLen, &req, &reqLen),
              9)
        << (r.country ? r.country : "-") << " " << (r.state ? r.state : "-");
    // When the loop starts, req still holds the address freed above. Finding null shows that the
    // function clears this output even when it refuses the input.
    EXPECT_EQ(req, nullptr);
  }
  // Released last because the refused calls above are given the key as well.
  PKCS1_DestroyKey(key);
}

}  // namespace
