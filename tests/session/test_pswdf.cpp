// The stored password: the enciphered registry value written, read back (in
// this process and in a new one), refused when it came from elsewhere and
// deleted; the key derivation; the provider and write-back cycle of the
// session's record; the password file name and generated passwords.

#include "session_support.h"

#include "pssec.h"
#include "pswdf.h"
#include "session.h"
#include "testsupport.h"
#include "veqdes.h"
#include "veqdesut.h"
#include "vdrc.h"
#include "platsettings.h"
#include "mempool.h"
#include "procopts.h"
#include "winevt.h"
#include "pktsd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using sesstest::SessPtr;
using sesstest::TestOptions;

namespace {

// The prompt function receives only the session, so its calls are counted in a global, which SetUp
// sets back to 0.
int gPrompts = 0;
int scriptedPrompt(sessObj *s) {
  ++gPrompts;
  // Plays the user at the keyboard. The password is read back as "TYPED1", since the session keeps
  // it in upper case.
  s->sessSetPassword(s, "typed1");
  return 0;
}

// Gives each test one session for node NODEA with a stored-password record. make() creates further
// sessions from the same options, which stand for a later run, a new process or another computer:
// they share the registry value but not the password held in memory.
class StoredPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPrompts = 0;
    // The options are filled in before make(), which passes them to the new session and copies the
    // node name into it.
    std::strcpy(opts->machineName, "NODEA");
    opts->passwordAccess = 1;
    s = make();
  }
  SessPtr make() {
    SessPtr n(sessNew(opts.get()));
    EXPECT_NE(n, nullptr);
    n->sessSetString(n.get(), sessNodeName, opts->machineName);
    // Replaces the real prompt, so no test waits for input.
    n->promptPassword = scriptedPrompt;
    return n;
  }
  StoredPasswordRecord *rec() { return static_cast<StoredPasswordRecord *>(s->sessGetStoredPassword(s.get())); }
  // Declared first and so destroyed last: the session and the options are gone before the platform
  // settings are put back.
  vldtest::ScopedPlatform plat;
  TestOptions opts;
  SessPtr s;
};

TEST_F(StoredPasswordTest, WrittenValueIsEnciphered64BytesAndReadsBack) {
  ASSERT_NE(rec(), nullptr);
  s->sessSetPassword(s.get(), "secret12");
  ASSERT_EQ(0, psWritePasswordFile(s.get()));
  uint8_t raw[64];
  ASSERT_EQ(0, ReadPswdFromRegistry("NODEA", raw));
  EXPECT_EQ(nullptr, memmem(raw, 64, "SECRET12", 8)); // never in the clear
  // The value is the zero-filled text under DES-CBC with the record's key.
  DesObject *des = newDesObject();
  // The 0 selects deciphering, done in place over the eight 8-byte blocks, with the record's key
  // and the chain value used for stored passwords.
  des->crypt(des, 0, rec()->key, desSettings().storedChain, raw, 64);
  freeDesObject(des);
  EXPECT_STREQ(reinterpret_cast<char *>(raw), "SECRET12");
  // "SECRET12" takes bytes 0 to 7, so everything from 8 to 63 must be zero fill.
  for (int i = 8; i < 64; ++i) EXPECT_EQ(raw[i], 0);

  // The password in memory is cleared first, so the one compared below can only have come from the
  // store.
  s->sessClearPassword(s.get());
  ASSERT_EQ(0, psReadPasswordFile(s.get()));
  EXPECT_STREQ(s->sessGetPassword(s.get()), "SECRET12");
}

// A password of the full 64 characters fills the value without a zero
// byte; deciphered by OpenSSL's DES it is the whole password, and it reads
// back whole.
TEST_F(StoredPasswordTest, SixtyFourCharacterPasswordIsStoredWhole) {
  std::string pw;
  // Steps of 7 through 36 characters visit each one before repeating: A, H, O and so on.
  // Neighbouring 8-byte blocks differ, as the second starts with U, so a swapped or repeated block
  // would show. Capitals and digits are not changed by the session's upper-casing.
  for (int i = 0; i < 64; ++i) pw.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(i * 7) % 36]);
  s->sessSetPassword(s.get(), pw.c_str());
  ASSERT_STREQ(s->sessGetPassword(s.get()), pw.c_str());
  ASSERT_EQ(0, psWritePasswordFile(s.get()));
  uint8_t raw[64];
  ASSERT_EQ(0, ReadPswdFromRegistry("NODEA", raw));
  const sesstest::B plain =
      sesstest::opensslDes("DES-CBC", rec()->key, desSettings().storedChain, sesstest::B(raw, raw + 64), false);
  // Compared by range, because 64 characters leave no zero byte in the value to end a C string.
  EXPECT_EQ(std::string(plain.begin(), plain.end()), pw);

  s->sessClearPassword(s.get());
  ASSERT_EQ(0, psReadPasswordFile(s.get()));
  EXPECT_EQ(std::string(s->sessGetPassword(s.get())), pw);
}

TEST_F(StoredPasswordTest, NewProcessReadsStoredPassword) {
  s->sessSetPassword(s.get(), "forked99");
  ASSERT_EQ(0, psWritePasswordFile(s.get()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child makes its own session, so the password must come from the registry and not from
    // the copy of the parent's session that fork() left in its memory.
    SessPtr child = make();
    int rc = psReadPasswordFile(child.get());
    bool same = rc == 0 && std::strcmp(child->sessGetPassword(child.get()), "FORKED99") == 0;
    // _exit runs no destructors, so the session is released by hand. The result travels as the
    // exit status, since a failed check in the child would not reach the parent's test run.
    child.reset();
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(StoredPasswordTest, MissingOrDeletedPasswordGives168) {
  EXPECT_EQ(RC_NO_STORED_PASSWORD, psReadPasswordFile(s.get()));
  s->sessSetPassword(s.get(), "pw");
  ASSERT_EQ(0, psWritePasswordFile(s.get()));
  psDeletePasswordFile(s.get());
  EXPECT_EQ(RC_NO_STORED_PASSWORD, psReadPasswordFile(s.get()));
  psDeletePasswordFile(s.get()); // nothing there: ignored
}

TEST_F(StoredPasswordTest, KeyDependsOnNodeAndComputer) {
  uint8_t a[8], b[8], c[8];
  psDeriveNodeKey("NODEA", a);
  psDeriveNodeKey("NODEB", b);
  {
    vldtest::ScopedEnv other("VLDPLAT_COMPUTER", "OTHERHOST");
    // The computer name is held in the loaded settings, so a changed environment counts only after
    // a reload.
    platReloadSettings();
    psDeriveNodeKey("NODEA", c);
  }
  // The inner block has ended and restored the environment; this reload makes the real computer
  // name current again. The last comparison, which derives the first key a second time, depends on
  // it.
  platReloadSettings();
  EXPECT_NE(0, std::memcmp(a, b, 8));
  EXPECT_NE(0, std::memcmp(a, c, 8));
  // Printed with "%8d": eight characters, digits with a sign or blanks in front.
  for (uint8_t ch : a) EXPECT_TRUE((ch >= '0' && ch <= '9') || ch == ' ' || ch == '-');
  uint8_t again[8];
  psDeriveNodeKey("NODEA", again);
  EXPECT_EQ(0, std::memcmp(a, again, 8));
}

TEST_F(StoredPasswordTest, ValueFromAnotherComputerDoesNotGiveThePassword) {
  s->sessSetPassword(s.get(), "roaming1");
  ASSERT_EQ(0, psWritePasswordFile(s.get()));
  vldtest::ScopedEnv other("VLDPLAT_COMPUTER", "OTHERHOST");
  platReloadSettings();
  SessPtr moved = make();
  // The read succeeds although the key is different: DES has no check of its own, so a wrong key
  // yields other bytes and not an error. The return code therefore does not tell a caller that the
  // value came from elsewhere.
  ASSERT_EQ(0, psReadPasswordFile(moved.get()));
  EXPECT_STRNE(moved->sessGetPassword(moved.get()), "ROAMING1");
  // Bytes deciphered with the wrong key may contain no zero, so the reader has to limit the length
  // to 64 itself.
  EXPECT_LE(std::strlen(moved->sessGetPassword(moved.get())), 64u);
  moved.reset();
  platReloadSettings();
}

TEST_F(StoredPasswordTest, ProviderUsesSessionPasswordThenStoreThenPrompt) {
  // Already set: neither the store nor the prompt.
  s->sessSetPassword(s.get(), "inmemory");
  EXPECT_EQ(0, s->getPassword(s.get()));
  EXPECT_EQ(0, gPrompts);
  EXPECT_EQ(0u, s->sessGetULong(s.get(), sessPwFromStore));

  // Nothing stored: prompt, and the record is marked to be written.
  s->sessClearPassword(s.get());
  EXPECT_EQ(0, s->getPassword(s.get()));
  EXPECT_EQ(1, gPrompts);
  // The provider only marks the record; the registry is written later, by pswdWriteBack(), which
  // also clears the mark.
  EXPECT_EQ(1u, rec()->toBeWritten);
  EXPECT_EQ(0, pswdWriteBack(s.get()));
  EXPECT_EQ(0u, rec()->toBeWritten);
  EXPECT_STREQ(s->sessGetPassword(s.get()), "TYPED1"); // a prompted one stays for this session

  // Next session: from the store, and wiped after the write-back.
  SessPtr next = make();
  EXPECT_EQ(0, next->getPassword(next.get()));
  // Still 1 from the first session: the stored value was enough and no second prompt took place.
  EXPECT_EQ(1, gPrompts);
  EXPECT_EQ(1u, next->sessGetULong(next.get(), sessPwFromStore));
  EXPECT_STREQ(next->sessGetPassword(next.get()), "TYPED1");
  // What happens to the password in memory depends on where it came from. This one is marked as
  // taken from the store, so the write-back wipes it and clears the mark, while the prompted one
  // above was kept.
  EXPECT_EQ(0, pswdWriteBack(next.get()));
  EXPECT_STREQ(next->sessGetPassword(next.get()), "");
  EXPECT_EQ(0u, next->sessGetULong(next.get(), sessPwFromStore));
}

TEST_F(StoredPasswordTest, PasswordFileNameOnlyForPathWithTrailingBackslash) {
  struct Case {
    const char *path;
    std::string expect;
  };
  char digits[9];
  // The file name is made from the server name: eight digits, with a ninth byte for the closing
  // zero. A path ending in a backslash is a directory and gets these digits and ".PWD"; any other
  // path, the empty one included, is left as it is.
  pkCrcDigits("SERVER1", digits);
  const Case cases[] = {{"C:\\VELD\\", std::string("C:\\VELD\\") + digits + ".PWD"},
                        {"C:\\VELD", "C:\\VELD"},
                        {"", ""}};
  s->sessSetString(s.get(), sessServerName, "SERVER1");
  const int pool = mempoolCreate(4);
  // The loop overwrites the session's own record, because pswdFormFileName() takes a session and
  // works on the record inside it. This copy restores the record afterwards.
  StoredPasswordRecord saved = *rec();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const uint32_t words[3] = {};
    const uint8_t key[8] = {};
    StoredPasswordRecord *r = newStoredPasswordRecord(s.get(), pool, c.path, "", key, 0, words);
    ASSERT_NE(r, nullptr);
    *rec() = *r; // the session's record now names this path
    pswdFormFileName(s.get());
    const char *out = nullptr;
    // The path comes back twice, as the return value and through the pointer, and both must be the
    // same address.
    EXPECT_EQ(pswdGetPath(rec(), &out), out);
    EXPECT_EQ(std::string(out), c.expect);
  }
  *rec() = saved;
  // Comes after the record is restored, since until then the session holds a copy of a record made
  // with this pool.
  mempoolDestroy(pool);
}

TEST(GeneratedPassword, EightCharactersFromTheAlphabet) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 2000; ++i) {
    char pw[9];
    pswdGenerate(pw);
    ASSERT_EQ(8u, std::strlen(pw));
    for (char c : std::string(pw)) {
      ASSERT_NE(nullptr, std::strchr(kPasswordAlphabet, c)) << c;
      chars.insert(c);
    }
    seen.insert(pw);
  }
  EXPECT_EQ(41u, std::string(kPasswordAlphabet).size());
  // With 41 characters in 8 places there are about 8 million million passwords, so for even draws
  // a repeat among 2000 has a chance of well under one in a million.
  EXPECT_EQ(2000u, seen.size());
  EXPECT_EQ(41u, chars.size()); // 16000 draws reach every character
}

} // namespace

TEST_F(StoredPasswordTest, GeneratedPasswordIsReportedToTheEventLogOnlyAsAService) {
  std::unique_ptr<optionObject, void (*)(optionObject *)> options(
      new_optionObject(ctCLBackup, nullptr), delete_optionObject);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(optSetDefaults(options.get(), 1), 0);
  // The flag is read from the current options, not from those the session was made with, so this
  // object has to be the current one. Declared after the options, the hook is undone before they
  // are deleted.
  vldtest::ScopedHook current(optSetCurrentObj, options.get());
  // Reads the whole log again on each call, so the single record found at the end also proves that
  // the first call wrote none.
  auto appLog = [] {
    std::vector<PlatEventRecord> recs;
    platReadEventLogFile(platEventLogPath("Application"), recs);
    return recs;
  };

  options->values->bRunAsService = 0;
  psLogPasswordGenerated(s.get());
  EXPECT_TRUE(appLog().empty());

  options->values->bRunAsService = 1;
  psLogPasswordGenerated(s.get());
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].eventId, 0x80001002u);  // a warning
  ASSERT_EQ(recs[0].strings.size(), 1u);
  // The node name is the only detail in the text; the generated password itself is not written to
  // the log.
  EXPECT_EQ(recs[0].strings[0], "Password expired for node 'NODEA', random password generated.");
}
