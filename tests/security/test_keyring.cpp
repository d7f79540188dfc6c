// The key ring file: round trips, passwords, the exact empty ring, the
// refusal of every single-byte change and every truncation, the record
// size limits, and the writer's safe replacement of the file (owner-only,
// the old file kept when a write fails).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "keyring.h"
#include "platreplace.h"
#include "pkcs1.h"
#include "ring_support.h"
#include "webdb.h"

using ringtest::Bytes;

namespace {

// A key ring work folder as drive C:, with one openssl-made identity.
class KeyRingFile : public ringtest::KeyDb {
 protected:
  KeyRingFile() : platform_("C=" + root_.path()) {}

  void SetUp() override {
    ringtest::KeyDb::SetUp();
    ASSERT_TRUE(pki_.root("me", "/CN=Ring Owner/O=Test/C=US"));
    cert_ = pki_.der("me");
    key_ = pki_.key("me");
    ASSERT_NE(key_, nullptr);
  }
  void TearDown() override {
    PKCS1_DestroyKey(key_);
    ringtest::KeyDb::TearDown();
  }

  // One entry of each kind: an identity with key and certificate, a secret
  // key, and a trusted public key with the seventh field.
  void fillRing(const char *password) {
    Bytes subject = ringtest::subjectOf(cert_), enc = ringtest::encryptKey(key_, password);
    ASSERT_EQ(webdb_addprivatekey(subject.data(), uint32_t(subject.size()), enc.data(),
                                  uint32_t(enc.size()), password, "owner"),
              WEBDB_OK);
    ASSERT_EQ(webdb_addcert(cert_.data(), uint32_t(cert_.size()), nullptr, nullptr), 0);
    const uint8_t secret[] = "shared secret of 24 byte";
    const uint8_t secretSubject[] = {0x30, 0x00};
    ASSERT_EQ(webdb_addsecretkey(secretSubject, 2, secret, sizeof secret - 1, "secret"), WEBDB_OK);
    webdb_entry *item = webdb_newentry();
    const uint8_t itemSubject[] = {0x30, 0x02, 0x31, 0x00};
    const uint8_t pub[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    const uint8_t seventh[] = {1, 2, 3};
    webdb_setfield(item, WEBDB_LABEL, reinterpret_cast<const uint8_t *>("item"), 5);
    webdb_setfield(item, WEBDB_SUBJECT, itemSubject, sizeof itemSubject);
    webdb_setfield(item, WEBDB_PUBLIC, pub, sizeof pub);
    webdb_setfield(item, WEBDB_SEVENTH, seventh, sizeof seventh);
    item->flags = WEBDB_FLAG_ROOT;
    ASSERT_EQ(webdb_additem(item), WEBDB_OK);
    webdb_freewebdb(item);
  }

  // Every entry in list order, as copies.
  std::vector<webdb_entry *> snapshot() {
    std::vector<webdb_entry *> out;
    webdb_node *cursor = nullptr;
    do {
      webdb_entry *e = webdb_getnext(&cursor);
      if (e == nullptr) break;
      out.push_back(e);
    } while (cursor != nullptr);
    return out;
  }
  static void release(std::vector<webdb_entry *> &v) {
    for (webdb_entry *e : v) webdb_freewebdb(e);
    v.clear();
  }

  std::string host(const char *name) const { return root_.file(name); }
  Bytes fileBytes(const char *name) const { return sectool::readBytes(host(name)); }

  unsigned readBytes(const Bytes &b, const char *password) {
    FILE *f = fmemopen(const_cast<uint8_t *>(b.data()), b.size(), "rb");
    if (b.empty()) f = std::fopen("/dev/null", "rb");
    unsigned rc = webdb_read_stream(f, password);
    std::fclose(f);
    return rc;
  }

  vldtest::TempDir root_;
  vldtest::ScopedPlatform platform_;
  ringtest::Pki pki_;
  Bytes cert_;
  PKCS1_KeyCell *key_ = nullptr;
};

TEST_F(KeyRingFile, WrittenRingReadsBackEntryForEntry) {
  fillRing("ring pw");
  ASSERT_EQ(webdb_setpasswd("ring pw", "ring pw", 1234567), WEBDB_OK);
  auto before = snapshot();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(webdb_write("C:\\ring.kyr", "ring pw"), WEBDB_OK);

  webdb_deletewholedb();
  ASSERT_EQ(webdb_read("C:\\ring.kyr", "ring pw"), WEBDB_OK);
  EXPECT_EQ(webdb_qpasswdexpire(), 1234567u);
  char *pw = webdb_current_password();
  EXPECT_STREQ(pw, "ring pw");
  webdb_free_password(pw);
  auto after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    for (int f = 0; f < WEBDB_FIELDS; ++f)
      EXPECT_EQ(ringtest::fieldOf(after[i], f), ringtest::fieldOf(before[i], f)) << i << " field " << f;
    EXPECT_EQ(after[i]->flags, before[i]->flags);
  }
  EXPECT_EQ(ringtest::labelOf(after[0]), "item");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(after[1]->field[WEBDB_SECRET].data), 24),
            "shared secret of 24 byte");
  release(before);
  release(after);
}

TEST_F(KeyRingFile, WrongOrMissingPasswordIsRefusedAndLeavesNothing) {
  fillRing("right");
  ASSERT_EQ(webdb_write("C:\\ring.kyr", nullptr), WEBDB_OK);  // under the ring's own password
  for (const char *pw : {"wrong", "", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(webdb_read("C:\\ring.kyr", pw), WEBDB_BAD_PASSWORD) << (pw ? pw : "(none)");
    EXPECT_TRUE(ringtest::labels().empty());
    EXPECT_EQ(webdb_current_password(), nullptr);
  }
  EXPECT_EQ(webdb_read("C:\\missing.kyr", "right"), WEBDB_OPEN_ERROR);
  EXPECT_EQ(webdb_read("C:\\ring.kyr", "right"), WEBDB_OK);
  EXPECT_EQ(ringtest::labels().size(), 3u);
}

TEST_F(KeyRingFile, EmptyRingIsHeaderEndMarkerAndTrailer) {
  ASSERT_EQ(webdb_setpasswd(nullptr, "pw", 0), WEBDB_OK);
  ASSERT_EQ(webdb_write("C:\\empty.kyr", "pw"), WEBDB_OK);
  Bytes b = fileBytes("empty.kyr");
  ASSERT_EQ(b.size(), 48u);
  EXPECT_EQ(b[0], '7');
  EXPECT_EQ(b[1], 'H');
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 32), Bytes(16, 0));
  EXPECT_EQ(webdb_read("C:\\empty.kyr", "pw"), WEBDB_OK);
  EXPECT_TRUE(ringtest::labels().empty());
}

TEST_F(KeyRingFile, EverySingleByteChangeIsRefused) {
  fillRing("pw");
  ASSERT_EQ(webdb_write("C:\\ring.kyr", "pw"), WEBDB_OK);
  Bytes good = fileBytes("ring.kyr");
  ASSERT_EQ(readBytes(good, "pw"), WEBDB_OK);
  // Where the identity's certificate lies in the file.
  auto at = std::search(good.begin(), good.end(), cert_.begin(), cert_.end());
  ASSERT_NE(at, good.end());
  size_t certAt = size_t(at - good.begin());
  size_t trailer = good.size() - 16;
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
      Bytes bad = good;
      bad[i] ^= flip;
      unsigned rc = readBytes(bad, "pw");
      ASSERT_NE(rc, WEBDB_OK) << "byte " << i;
      ASSERT_TRUE(ringtest::labels().empty()) << "byte " << i;
      // The header says who is wrong; a certificate, the end marker or the
      // trailer changed is a bad file. Elsewhere any refusal will do.
      unsigned want = i < 4 ? WEBDB_BAD_FORMAT
                      : i < 16 ? WEBDB_BAD_PASSWORD
                      : (i >= certAt && i < certAt + cert_.size()) || i >= trailer ? WEBDB_BAD_FORMAT
                      : 0;
      // A damaged end marker reads as one more record, which the trailer
      // cannot fill or close: refused as short, bad or undecryptable.
      if (want != 0) {
        ASSERT_EQ(rc, want) << "byte " << i;
      }
    }
  }
}

TEST_F(KeyRingFile, EveryTruncationIsRefused) {
  fillRing("pw");
  ASSERT_EQ(webdb_write("C:\\ring.kyr", "pw"), WEBDB_OK);
  Bytes good = fileBytes("ring.kyr");
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + long(n));
    unsigned rc = readBytes(cut, "pw");
    ASSERT_TRUE(rc == WEBDB_INPUT_ERROR || rc == WEBDB_BAD_FORMAT) << n << " gave " << rc;
  }
  // Without its end marker (and trailer) the ring ends right after a record.
  Bytes noEnd(good.begin(), good.end() - 32);
  EXPECT_EQ(readBytes(noEnd, "pw"), WEBDB_BAD_FORMAT);
  Bytes shortHeader(good.begin(), good.end() - 32 - 0);
  shortHeader.resize(shortHeader.size() + 5, 0);
  EXPECT_EQ(readBytes(shortHeader, "pw"), WEBDB_BAD_FORMAT);
}

TEST_F(KeyRingFile, RecordSizeLimitsOfWriterAndReader) {
  ASSERT_EQ(webdb_setpasswd(nullptr, "pw", 0), WEBDB_OK);
  auto addSized = [](const char *label, uint32_t total) {
    webdb_entry *e = webdb_newentry();
    uint32_t labelLen = uint32_t(std::strlen(label) + 1);
    Bytes filler(total - 2 * labelLen, 0xAB);
    webdb_setfield(e, WEBDB_LABEL, reinterpret_cast<const uint8_t *>(label), labelLen);
    webdb_setfield(e, WEBDB_SUBJECT, reinterpret_cast<const uint8_t *>(label), labelLen);
    webdb_setfield(e, WEBDB_SEVENTH, filler.data(), uint32_t(filler.size()));
    unsigned rc = webdb_additem(e);
    webdb_freewebdb(e);
    return rc;
  };
  ASSERT_EQ(addSized("fits", 7984), WEBDB_OK);
  ASSERT_EQ(webdb_write("C:\\big.kyr", "pw"), WEBDB_OK);
  Bytes fits = fileBytes("big.kyr");
  EXPECT_EQ(readBytes(fits, "pw"), WEBDB_OK);
  // The reader takes 8000 bytes of fields; 8001 is an input error.
  Bytes over = fits;
  uint16_t seventh = uint16_t((over[16 + 12] << 8) | over[16 + 13]);
  seventh = uint16_t(seventh + 17);
  over[16 + 12] = uint8_t(seventh >> 8);
  over[16 + 13] = uint8_t(seventh);
  EXPECT_EQ(readBytes(over, "pw"), WEBDB_INPUT_ERROR);

  // One byte more cannot be written, and the file written before stays.
  ASSERT_EQ(webdb_read("C:\\big.kyr", "pw"), WEBDB_OK);
  ASSERT_EQ(addSized("too big", 7985), WEBDB_OK);
  EXPECT_EQ(webdb_write("C:\\big.kyr", "pw"), WEBDB_OUTPUT_ERROR);
  EXPECT_EQ(fileBytes("big.kyr"), fits);
  size_t files = 0;
  for (auto &entry : std::filesystem::directory_iterator(root_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(KeyRingFile, WriterReplacesTheFileOwnerOnly) {
  vldtest::writeFile(host("ring.kyr"), "an older ring");
  ::chmod(host("ring.kyr").c_str(), 0644);
  fillRing("pw");
  const PlatReplaceSyncs before = platReplaceSyncs();
  ASSERT_EQ(webdb_write("C:\\ring.kyr", "pw"), WEBDB_OK);
  // The new ring is synced before its rename, the folder after it.
  const PlatReplaceSyncs after = platReplaceSyncs();
  EXPECT_EQ(after.files - before.files, 1u);
  EXPECT_EQ(after.folders - before.folders, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(host("ring.kyr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(webdb_read("C:\\ring.kyr", "pw"), WEBDB_OK);
  // A password other than the ring's cannot give a readable file: refused,
  // and the file stays as it was.
  Bytes kept = fileBytes("ring.kyr");
  EXPECT_EQ(webdb_write("C:\\ring.kyr", "other"), WEBDB_BAD_PASSWORD);
  EXPECT_EQ(fileBytes("ring.kyr"), kept);
  EXPECT_EQ(webdb_write("Q:\\ring.kyr", "pw"), WEBDB_OPEN_ERROR);
}

TEST_F(KeyRingFile, SecretKeyFieldIsEncryptedUnderThePassword) {
  ASSERT_EQ(webdb_setpasswd(nullptr, "pw", 0), WEBDB_OK);
  const uint8_t secret[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  const uint8_t subject[] = {0x30, 0x00};
  ASSERT_EQ(webdb_addsecretkey(subject, 2, secret, sizeof secret, "s"), WEBDB_OK);
  ASSERT_EQ(webdb_write("C:\\s.kyr", "pw"), WEBDB_OK);
  Bytes b = fileBytes("s.kyr");
  // A full extra block when the key is a multiple of 8; never the clear key.
  EXPECT_EQ((b[16 + 4] << 8) | b[16 + 5], 24);
  EXPECT_EQ(std::search(b.begin(), b.end(), secret, secret + 16), b.end());
  ASSERT_EQ(webdb_read("C:\\s.kyr", "pw"), WEBDB_OK);
  webdb_entry *e = webdb_getentrybylabel("s");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ringtest::fieldOf(e, WEBDB_SECRET), Bytes(secret, secret + 16));
  webdb_freewebdb(e);
}

}  // namespace
