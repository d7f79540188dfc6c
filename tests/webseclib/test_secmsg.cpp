// The secure-message framework: stream tables over files and host streams,
// PEM framing, the key-database callbacks and the file-to-file entry point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host_support.h"
#include "pkcs1.h"
#include "ring_support.h"
#include "secmsg.h"
#include "testsupport.h"
#include "webdb.h"

namespace {

// Exercises the function tables that the message layer hands out, first alone on real files and
// fake host streams, then through the key database and the entry point that opens both of its
// files itself. SetUp builds the key database, installs a fresh test host and then starts the
// secure-message context, whose callbacks and error handler the tests read. Files live in a
// temporary directory, and text and binary tables are run on the same data so that their line-end
// rules can be compared.
class SecMsg : public ringtest::KeyDb {
 protected:
  void SetUp() override {
    ringtest::KeyDb::SetUp();
    wshost::install();
    ASSERT_EQ(secmsg_start(), 0);
  }
  // Writes in binary mode so that carriage returns and line feeds reach the disk exactly as given.
  // The returned handle is open for reading at the start, and the caller must close it.
  FILE *fileWith(const std::string &name, const std::string &content) {
    std::string path = dir_.file(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return std::fopen(path.c_str(), "rb");
  }
  vldtest::TempDir dir_;
};

TEST_F(SecMsg, FileTablesReadLinesAndBlocksInBothModes) {
  const MsgStreamMethods *text = secmsg_file_methods(kSecMsgText);
  const MsgStreamMethods *binary = secmsg_file_methods(kSecMsgBinary);
  FILE *f = fileWith("in.txt", "abc\r\nsecond line\n");
  char buffer[32];
  int length = 0;
  // A text block ends after a line feed even when more bytes are allowed: 10 were asked for and 5
  // come back, carriage return included.
  EXPECT_EQ(text->readBlock(f, buffer, &length, 10), 0);
  EXPECT_EQ(std::string(buffer, size_t(length)), "abc\r\n");
  // Size 7 leaves room for six characters and the terminator. The remainder of the line stays in
  // the file, so the next read starts at the blank before "line".
  EXPECT_EQ(text->readLine(f, buffer, 7), 0);
  EXPECT_STREQ(buffer, "second");  // at most size - 1 characters
  EXPECT_EQ(text->readLine(f, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, " line");
  EXPECT_EQ(text->readLine(f, buffer, sizeof buffer), kSecMsgEndOfData);
  EXPECT_EQ(text->rewind(f), 0);
  // Binary blocks ignore line ends. Of the 17 bytes in the file, 4 go here and the remaining 13
  // come with the next call, which still succeeds although it is short. End of data is reported
  // only when nothing is left to read.
  EXPECT_EQ(binary->readBlock(f, buffer, &length, 4), 0);
  EXPECT_EQ(std::string(buffer, size_t(length)), "abc\r");
  EXPECT_EQ(binary->readBlock(f, buffer, &length, sizeof buffer), 0);  // short, at the end
  EXPECT_EQ(length, 13);
  EXPECT_EQ(binary->readBlock(f, buffer, &length, sizeof buffer), kSecMsgEndOfData);
  std::fclose(f);
}

TEST_F(SecMsg, FileTablesWriteSingleLineFeeds) {
  std::string path = dir_.file("out.txt");
  FILE *f = std::fopen(path.c_str(), "wb");
  const MsgStreamMethods *text = secmsg_file_methods(kSecMsgText);
  const MsgStreamMethods *binary = secmsg_file_methods(kSecMsgBinary);
  EXPECT_EQ(text->writeLine(f, "abc"), 0);
  // A trailing carriage return is dropped before the line feed is added, so "x\r" becomes "x\n".
  // The text block below loses its carriage return in the same way, while the binary block keeps
  // it.
  EXPECT_EQ(text->writeLine(f, "x\r"), 0);
  EXPECT_EQ(text->writeBlock(f, "1\r\n2", 4), 0);
  EXPECT_EQ(binary->writeBlock(f, "3\r\n", 3), 0);
  // Closing flushes the buffered output, which must happen before the file is read back by path.
  std::fclose(f);
  EXPECT_EQ(vldtest::readFile(path), "abc\nx\n1\n23\r\n");
}

TEST_F(SecMsg, HostStreamTables) {
  wshost::Stream in;
  in.lines = {"first line"};
  const MsgStreamMethods *input = secmsg_host_input_methods(kSecMsgText);
  char buffer[8];
  // Unlike the file table, this one discards what does not fit: after "first l" the rest of the
  // line is gone and the next read finds no line at all.
  EXPECT_EQ(input->readLine(in.handle(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "first l");  // at most size - 1 characters
  EXPECT_EQ(input->readLine(in.handle(), buffer, sizeof buffer), kSecMsgIoError);  // no more lines
  EXPECT_EQ(input->writeLine(in.handle(), "x"), kSecMsgIoError);
  int length = 0;
  EXPECT_EQ(input->readBlock(in.handle(), buffer, &length, 4), kSecMsgIoError);

  // The callback table stores untyped entries, so the cast must match the real signature. Opening
  // through the callback also makes the test host record the stream in its outputs, where the
  // written text is checked.
  auto open = reinterpret_cast<HostOutputStream *(*)(void *, void *)>(sec_callbacks()[kCbOpenOutput]);
  HostOutputStream *stream = open(nullptr, nullptr);
  const MsgStreamMethods *output = secmsg_host_output_methods(kSecMsgBinary);
  // Host lines end in carriage return and line feed, in contrast to the single line feed of the
  // file tables.
  EXPECT_EQ(output->writeLine(stream, "abc"), 0);
  EXPECT_EQ(output->writeBlock(stream, "de", 2), 0);
  EXPECT_EQ(wshost::host().outputs.back()->written, "abc\r\nde");
  wshost::host().outputs.back()->failAfter = 0;
  EXPECT_EQ(output->writeLine(stream, "f"), kSecMsgIoError);
  EXPECT_EQ(output->readLine(stream, buffer, sizeof buffer), kSecMsgIoError);
  EXPECT_EQ(secmsg_host_output_methods(kSecMsgText)->writeBlock(stream, "g", 1), kSecMsgIoError);
}

TEST_F(SecMsg, PemFramingEndsAtTheEndLine) {
  FILE *f = fileWith("pem.txt", std::string("junk\n") + kPemBeginLine + "\nbody\n" + kPemEndLine + "\nafter\n");
  PemFrameReader reader{secmsg_file_methods(kSecMsgText), f, false};
  char line[kPemLineBuffer];
  // Lines before the begin line are skipped, and the begin line itself is left in the buffer so
  // that a caller can pass it on.
  EXPECT_EQ(pem_frame_start(&reader, line, sizeof line), 0);
  EXPECT_STREQ(line, kPemBeginLine);
  EXPECT_EQ(pem_frame_read_line(&reader, line, sizeof line), 0);
  EXPECT_STREQ(line, "body");
  // The end line is delivered and reported as the end of data in one call; a caller that copies
  // the frame must use the buffer despite the nonzero result.
  EXPECT_EQ(pem_frame_read_line(&reader, line, sizeof line), kSecMsgEndOfData);
  EXPECT_STREQ(line, kPemEndLine);
  // The reader stays at its end: "after" still follows in the file but is not handed out.
  EXPECT_EQ(pem_frame_read_line(&reader, line, sizeof line), kSecMsgEndOfData);
  std::fclose(f);
  FILE *none = fileWith("none.txt", "no frame here\n");
  PemFrameReader empty{secmsg_file_methods(kSecMsgText), none, false};
  EXPECT_EQ(pem_frame_start(&empty, line, sizeof line), kSecMsgNoBeginLine);
  std::fclose(none);
}

TEST_F(SecMsg, KeyDatabaseCallbacksInsertAndSelectPrivateKeys) {
  SecKeyDbCallbacks *db = secmsg_keydb();
  ASSERT_NE(db->database, nullptr);
  EXPECT_EQ(db->nothing1(), 0);
  EXPECT_EQ(secmsg_context()->errorHandler.handler, &sec_error_handler);
  ringtest::Pki pki;
  // The two key sizes lie on either side of kSecMsgPrivateKeyMax; selected is the result expected
  // when the key is read back.
  struct Case {
    const char *base;
    int bits;
    int selected;
  } cases[] = {{"k512", 512, 0}, {"k2048", 2048, kSecMsgKeyRefused}};
  // The ring's password comes with a first key; inserted keys are under it.
  ASSERT_TRUE(pki.makeSelfSigned("first", "/CN=First", "-sha1", 30, 512));
  PKCS1_KeyCell *firstKey = pki.key("first");
  ringtest::Bytes first = ringtest::encryptKey(firstKey, "pw");
  PKCS1_DestroyKey(firstKey);
  // The label length 6 counts the terminating zero after the five letters of "first".
  ASSERT_EQ(webdb_addprivatekey(reinterpret_cast<const uint8_t *>("first"), 6, first.data(),
                                uint32_t(first.size()), "pw", "first"),
            WEBDB_OK);
  for (const Case &c : cases) {
    ASSERT_TRUE(pki.makeSelfSigned(c.base, "/CN=Key", "-sha1", 30, c.bits));
    PKCS1_KeyCell *key = pki.key(c.base);
    ringtest::Bytes enc = ringtest::encryptKey(key, "pw"), pub = ringtest::publicInfo(key);
    PKCS1_DestroyKey(key);
    // Guards the premise of the cases: the encrypted 512-bit key must fit the limit and the
    // 2048-bit one must not, or the refusal below would not be tested.
    EXPECT_EQ(c.bits < 1024, enc.size() < kSecMsgPrivateKeyMax) << enc.size();
    EXPECT_EQ(db->insertPrivateKey(enc.data(), uint32_t(enc.size())), 0) << c.base;
    // The label is generated during the insert, so the entry has to be found by its public key.
    // The caller owns the entry and frees it.
    webdb_entry *e = webdb_findbypublickey(pub.data(), uint32_t(pub.size()));
    ASSERT_NE(e, nullptr);
    // The label is the time and a random number, both signed decimals.
    std::string label(reinterpret_cast<const char *>(e->field[WEBDB_LABEL].data));
    EXPECT_EQ(label.find_first_not_of("-0123456789"), std::string::npos) << label;
    webdb_freewebdb(e);
    uint8_t out[kSecMsgPrivateKeyMax];
    uint32_t outLength = 0;
    // The output buffer has a fixed size and no capacity is passed, so an oversized key has to be
    // refused, although inserting it succeeded.
    EXPECT_EQ(db->selectPrivateKey(out, &outLength, pub.data(), uint32_t(pub.size())), c.selected) << c.base;
    if (c.selected == 0) {
      // The key comes back still encrypted, byte for byte as it was inserted.
      EXPECT_EQ(ringtest::Bytes(out, out + outLength), enc);
    }
  }
  const uint8_t unknown[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  uint8_t out[kSecMsgPrivateKeyMax];
  uint32_t outLength = 0;
  EXPECT_EQ(db->selectPrivateKey(out, &outLength, unknown, sizeof unknown), kSecMsgNoSuchKey);
  // A key the store refuses (not under the ring's password).
  ringtest::Bytes junk(40, 7);
  EXPECT_EQ(db->insertPrivateKey(junk.data(), uint32_t(junk.size())), kSecMsgKeyRefused);
}

TEST_F(SecMsg, ReceiveFromFileReportsWhatCannotBeOpened) {
  // Maps drive C: to the temporary directory, so that "C:\\msg.bin" names the file created just
  // below.
  vldtest::ScopedPlatform platform("C=" + dir_.path());
  std::string in = dir_.file("msg.bin");
  std::fclose(fileWith("msg.bin", "not a message"));
  // In the first two cases just one of the files cannot be opened, which ties each result to its
  // own file. A null action means that no report is expected.
  struct Case {
    std::string output, input;
    int result;
    const char *action;
  } cases[] = {
      {"C:\\out.txt", "C:\\missing.bin", kSecMsgReadError, " while opening input file"},
      {"C:\\no folder\\out.txt", "C:\\msg.bin", kSecMsgNoOutput, " while opening output text file"},
      // Both open: the message step is not part of this library.
      {"C:\\out.txt", "C:\\msg.bin", kSecMsgIoError, nullptr},
  };
  for (const Case &c : cases) {
    // A fresh host starts with no reports, so the count of one below belongs to this case alone.
    wshost::install();
    EXPECT_EQ(ReallySimpleReceivePKCSMsg(c.output.c_str(), c.input.c_str()), c.result) << c.input;
    if (c.action) {
      ASSERT_EQ(wshost::host().reports.size(), 1u);
      const std::string &text = wshost::host().reports[0].text;
      // Only the end of the text is compared, which leaves the wording before the action open.
      EXPECT_EQ(text.substr(text.size() - std::strlen(c.action)), c.action) << text;
      EXPECT_EQ(wshost::host().reports[0].level, kSecReportError);
    } else {
      EXPECT_TRUE(wshost::host().reports.empty());
    }
  }
}

}  // namespace
