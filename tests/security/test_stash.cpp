// Stash files and armored keys: the stash name rules, the stash round trip
// and its owner-only file, deletion, export and import of an entry under a
// transfer password, block search and the armored base64 layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "pkcs1.h"
#include "pkcs8.h"
#include "ring_support.h"
#include "stash.h"
#include "webdb.h"

using ringtest::Bytes;

namespace {

class Stash : public ::testing::Test {
 protected:
  Stash() : platform_("C=" + root_.path()) {}
  std::string host(const char *name) const { return root_.file(name); }
  // This must stay declared before platform_: members are constructed in declaration order, and
  // the constructor builds platform_ from root_.path().
  vldtest::TempDir root_;
  vldtest::ScopedPlatform platform_;
};

// Only the last short extension is replaced, so "x.a.b" becomes "x.a.sth". The five letters of
// ".defgh" are too long to count as one and stay. A dot in a directory name must not be cut at
// either, as "C:\dir.x\key" shows.
TEST(StashName, ExtensionRules) {
  struct Case {
    const char *ring, *stash;
  } cases[] = {{"ring.kyr", "ring.sth"},      {"ring", "ring.sth"},
               {"a.b", "a.sth"},              {"abc.defgh", "abc.defgh.sth"},
               {"C:\\dir.x\\key", "C:\\dir.x\\key.sth"}, {"x.a.b", "x.a.sth"}};
  for (const Case &c : cases) {
    // The name is allocated for the caller, who releases it with free. An empty or null ring name
    // gives null instead.
    char *name = webdb_stashname(c.ring);
    EXPECT_STREQ(name, c.stash) << c.ring;
    std::free(name);
  }
  EXPECT_EQ(webdb_stashname(""), nullptr);
  EXPECT_EQ(webdb_stashname(nullptr), nullptr);
}

TEST_F(Stash, PasswordRoundTripsThroughAnOwnerOnlyFile) {
  ::umask(022);
  EXPECT_EQ(webdb_stash("C:\\ring.kyr", "tundra pass"), WEBDB_OK);
  struct stat st {};
  ASSERT_EQ(::stat(host("ring.sth").c_str(), &st), 0);
  // The size is fixed, whatever the password's length: up to 128 characters and a NUL.
  EXPECT_EQ(st.st_size, 129);
  // The umask of 022 alone would let group and others read a new file, so mode 0600 has to come
  // from the stash code itself.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Bytes raw = sectool::readBytes(host("ring.sth"));
  const std::string_view secret = "tundra";
  EXPECT_EQ(std::search(raw.begin(), raw.end(), secret.begin(), secret.end()), raw.end()) << "not in clear";
  // The stash layout: password, NUL, then byte i holds i, all masked.
  for (size_t i = 0; i < raw.size(); ++i) {
    uint8_t clear = uint8_t(raw[i] ^ STASH_MASK);
    // The password's 11 characters take bytes 0 to 10 and the NUL takes byte 11. Filler starts at
    // byte 12, which holds 12, and runs to byte 128, which holds 128. XOR with the mask both hides
    // and restores a byte.
    uint8_t want = i < 11 ? uint8_t("tundra pass"[i]) : i == 11 ? 0 : uint8_t(i);
    ASSERT_EQ(clear, want) << i;
  }
  char *pw = webdb_recoverstash("C:\\ring.kyr");
  EXPECT_STREQ(pw, "tundra pass");
  std::free(pw);

  // Bytes beyond 129 are ignored; a shorter file counts as absent.
  Bytes longer = raw;
  longer.insert(longer.end(), 10, 0x41);
  sectool::writeBytes(host("ring.sth"), longer);
  pw = webdb_recoverstash("C:\\ring.kyr");
  EXPECT_STREQ(pw, "tundra pass");
  std::free(pw);
  // One byte short of 129 is already too short, even though the password and its NUL are still
  // intact in the file.
  sectool::writeBytes(host("ring.sth"), Bytes(raw.begin(), raw.begin() + 128));
  EXPECT_EQ(webdb_recoverstash("C:\\ring.kyr"), nullptr);
  // A file without any NUL gives at most its 129 characters.
  Bytes noNul(129, uint8_t('x' ^ STASH_MASK));
  sectool::writeBytes(host("ring.sth"), noNul);
  pw = webdb_recoverstash("C:\\ring.kyr");
  // A length of 129 needs a terminator in a 130th byte, so the result buffer must be larger than
  // the file.
  EXPECT_EQ(std::strlen(pw), 129u);
  std::free(pw);

  EXPECT_EQ(webdb_stash("", "pw"), WEBDB_INPUT_ERROR);
  // With 129 characters there would be no room for the NUL. With 128 the NUL lands on the last
  // byte and no filler is left.
  EXPECT_EQ(webdb_stash("C:\\ring.kyr", std::string(129, 'p').c_str()), WEBDB_INPUT_ERROR);
  EXPECT_EQ(webdb_stash("C:\\ring.kyr", std::string(128, 'p').c_str()), WEBDB_OK);
  // Only C: is mapped in this fixture, so the file can't be created. That is an output error,
  // unlike the rejected arguments above.
  EXPECT_EQ(webdb_stash("Q:\\ring.kyr", "pw"), WEBDB_OUTPUT_ERROR);
  EXPECT_EQ(webdb_recoverstash("C:\\other.kyr"), nullptr);
}

TEST_F(Stash, DeleteOverwritesAndRemoves) {
  ASSERT_EQ(webdb_stash("C:\\ring.kyr", "secret"), WEBDB_OK);
  EXPECT_EQ(webdb_deletestash("C:\\ring.kyr"), STASH_DELETED);
  EXPECT_FALSE(std::filesystem::exists(host("ring.sth")));
  // With no stash file left, the result is 0 and not an error. An empty ring name gives the same
  // 0.
  EXPECT_EQ(webdb_deletestash("C:\\ring.kyr"), 0u);
  EXPECT_EQ(webdb_deletestash(""), 0u);
}

class Armor : public ringtest::KeyDb {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the key made here lives entirely
    // within it.
    ringtest::KeyDb::SetUp();
    ASSERT_TRUE(pki_.root("me", "/CN=Exported/O=Test/C=US"));
    key_ = pki_.key("me");
    ASSERT_NE(key_, nullptr);
  }
  void TearDown() override {
    PKCS1_DestroyKey(key_);
    ringtest::KeyDb::TearDown();
  }
  // An entry with every field, its private key under password.
  webdb_entry *entry(const char *password) {
    // The caller owns the entry and releases it with webdb_freewebdb. The field data comes from
    // locals that end with this function, so the tests rely on the entry keeping copies.
    webdb_entry *e = webdb_newentry();
    Bytes cert = pki_.der("me"), enc = ringtest::encryptKey(key_, password);
    Bytes subject = ringtest::subjectOf(cert), pub = ringtest::publicInfo(key_);
    const uint8_t secret[] = {9, 8, 7, 6, 5};
    // Nine bytes are the eight letters of the label and its NUL, which is stored as part of the
    // field.
    webdb_setfield(e, WEBDB_LABEL, reinterpret_cast<const uint8_t *>("exported"), 9);
    webdb_setfield(e, WEBDB_SUBJECT, subject.data(), uint32_t(subject.size()));
    webdb_setfield(e, WEBDB_SECRET, secret, sizeof secret);
    webdb_setfield(e, WEBDB_PUBLIC, pub.data(), uint32_t(pub.size()));
    webdb_setfield(e, WEBDB_PRIVATE, enc.data(), uint32_t(enc.size()));
    webdb_setfield(e, WEBDB_CHAIN, cert.data(), uint32_t(cert.size()));
    e->flags = WEBDB_FLAG_ROOT;
    return e;
  }
  ringtest::Pki pki_;
  PKCS1_KeyCell *key_ = nullptr;
};

TEST_F(Armor, ExportThenImportGivesTheSameEntry) {
  webdb_entry *original = entry("ring pw");
  // The export works on a copy, so the original stays a reliable reference whatever the call does
  // to its entry.
  webdb_entry *copy = webdb_copyentry(original);
  char *text = nullptr;
  ASSERT_EQ(PK_chgpw_and_armor(copy, &text, "ring pw", "transfer"), 0);
  webdb_freewebdb(copy);
  ASSERT_NE(text, nullptr);
  std::string armored = text;
  EXPECT_EQ(armored.find("ring pw"), std::string::npos);

  webdb_entry *back = nullptr;
  ASSERT_EQ(PK_chgpw_and_dearmor(&back, text, "transfer", "new ring pw"), 0);
  // The private key is left out of this loop, because it is encrypted anew under another password
  // and its bytes differ. It is decoded below and compared by its public half.
  for (int f : {WEBDB_LABEL, WEBDB_SUBJECT, WEBDB_SECRET, WEBDB_PUBLIC, WEBDB_CHAIN, WEBDB_SEVENTH})
    EXPECT_EQ(ringtest::fieldOf(back, f), ringtest::fieldOf(original, f)) << f;
  EXPECT_EQ(back->flags, original->flags);
  Bytes enc = ringtest::fieldOf(back, WEBDB_PRIVATE);
  PKCS1_KeyCell *k = PKCS8_DecodePrivateKey(enc.data(), uint32_t(enc.size()), "new ring pw");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(ringtest::publicInfo(k), ringtest::publicInfo(key_));
  PKCS1_DestroyKey(k);
  webdb_freewebdb(back);

  // Wrong transfer password; text that is no base64; a cut record.
  back = nullptr;
  // Failed imports are followed by a free as well, so each call has to store a value in back that
  // can be released, even when it reports an error.
  EXPECT_EQ(PK_chgpw_and_dearmor(&back, text, "wrong", "x"), int(WEBDB_BAD_PASSWORD));
  webdb_freewebdb(back);
  EXPECT_EQ(PK_chgpw_and_dearmor(&back, "@@@@", "transfer", "x"), -1);
  webdb_freewebdb(back);
  // "AAAA" is valid base64 for three zero bytes, too few for a record, so the error comes from the
  // record format and not from the decoder's -1.
  EXPECT_EQ(PK_chgpw_and_dearmor(&back, "AAAA", "transfer", "x"), int(WEBDB_BAD_FORMAT));
  webdb_freewebdb(back);
  std::free(text);

  // The entry's own password must open its private key.
  webdb_entry *other = entry("ring pw");
  EXPECT_EQ(PK_chgpw_and_armor(other, &text, "not it", "transfer"), int(WEBDB_BAD_PASSWORD));
  // text still held the pointer freed above, so a null here shows that a failed export clears its
  // output.
  EXPECT_EQ(text, nullptr);
  webdb_freewebdb(other);
  webdb_freewebdb(original);
}

TEST_F(Armor, ImportRefusesBytesLeftOver) {
  webdb_entry *e = webdb_newentry();
  webdb_setfield(e, WEBDB_LABEL, reinterpret_cast<const uint8_t *>("x"), 2);
  char *text = nullptr;
  // The entry has no private key, so there is nothing to open and a null ring password is
  // accepted.
  ASSERT_EQ(PK_chgpw_and_armor(e, &text, nullptr, "t"), 0);
  webdb_freewebdb(e);
  uint8_t *bin = nullptr;
  uint32_t binLen = 0;
  ASSERT_EQ(dearmor_to_bin(text, uint32_t(std::strlen(text)), &bin, &binLen), 0);
  EXPECT_EQ(binLen, 18u);
  Bytes longer(bin, bin + binLen);
  // The extra byte goes in after decoding, and the result is armored again. The base64 is
  // therefore well formed, and only the 19th byte, beyond the 18 of the record, can cause the
  // refusal.
  longer.push_back(0);
  std::free(bin);
  std::free(text);
  uint32_t n = 0;
  ASSERT_EQ(armor_base64(&text, &n, longer.data(), uint32_t(longer.size()), 0), 0);
  webdb_entry *back = nullptr;
  EXPECT_EQ(PK_chgpw_and_dearmor(&back, text, "t", "n"), int(WEBDB_INPUT_ERROR));
  webdb_freewebdb(back);
  std::free(text);
}

TEST(ArmorText, Base64Layout) {
  // 48 bytes fill one line of 64 characters exactly, and the 49th forces a second line with
  // padding.
  Bytes data(49);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  char *text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(armor_base64(&text, &len, data.data(), 48, 0), 0);
  // 48 / 3 * 4 = 64 characters, plus CR and LF.
  EXPECT_EQ(len, 66u);
  EXPECT_EQ(std::string(text + 64), "\r\n");
  std::free(text);
  ASSERT_EQ(armor_base64(&text, &len, data.data(), 49, 1), 0);
  std::string t = text;
  std::free(text);
  // The last argument of 1 puts a space before each line: 1 + 64 + 2 = 67 characters for the first
  // and 1 + 4 + 2 = 7 for the second. The single leftover byte becomes two characters and two '='.
  ASSERT_EQ(t.size(), 1u + 64 + 2 + 1 + 4 + 2);
  EXPECT_EQ(t.substr(67), " " + t.substr(68, 2) + "==\r\n");
  uint8_t *back = nullptr;
  uint32_t backLen = 0;
  // The decoder gets the text with its leading spaces and line ends, so it has to skip them to
  // return the 49 bytes.
  ASSERT_EQ(dearmor_to_bin(t.c_str(), uint32_t(t.size()), &back, &backLen), 0);
  EXPECT_EQ(Bytes(back, back + backLen), data);
  std::free(back);
  // The cases are groups cut to one, two or three characters, a foreign character inside a group,
  // and padding at its start.
  for (const char *bad : {"A", "AB", "A@CD", "=ABC", "ABC"})
    EXPECT_EQ(dearmor_to_bin(bad, uint32_t(std::strlen(bad)), &back, &backLen), -1) << bad;
}

TEST(ArmorText, BlockSearch) {
  std::string text = std::string("junk\n") + ARMOR_BEGIN + "\nQUJD\n" + ARMOR_END + "\nmiddle\n" +
                     ARMOR_BEGIN + "\nREVG\n" + ARMOR_END + "\ntail";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char *cursor = buf.data();
  uint32_t remaining = uint32_t(text.size());
  char *block = nullptr;
  uint32_t len = 0;
  // Each call moves cursor and remaining past the block it found, so the next call with the same
  // variables finds the next block. The block itself excludes both markers and the line break
  // after the first.
  ASSERT_EQ(webdb_findarmorstring(&cursor, &remaining, &block, &len), 0);
  EXPECT_EQ(std::string(block, len), "QUJD\n");
  // The block can also be read as a C string: a NUL follows its last character, where the source
  // text went on with the end marker.
  EXPECT_STREQ(block, "QUJD\n");
  ASSERT_EQ(webdb_findarmorstring(&cursor, &remaining, &block, &len), 0);
  EXPECT_STREQ(block, "REVG\n");
  EXPECT_EQ(webdb_findarmorstring(&cursor, &remaining, &block, &len), ARMOR_NO_BEGIN);

  std::string open = std::string(ARMOR_BEGIN) + "\nQUJD\n";
  std::vector<char> b2(open.begin(), open.end());
  // No NUL is appended this time, so remaining alone tells the search where the text ends.
  cursor = b2.data();
  remaining = uint32_t(b2.size());
  EXPECT_EQ(webdb_findarmorstring(&cursor, &remaining, &block, &len), ARMOR_NO_END);
  // A marker at the very end of the text is not read past.
  std::string bare = ARMOR_BEGIN;
  std::vector<char> b3(bare.begin(), bare.end());
  cursor = b3.data();
  remaining = uint32_t(b3.size());
  EXPECT_EQ(webdb_findarmorstring(&cursor, &remaining, &block, &len), ARMOR_NO_END);
}

}  // namespace
