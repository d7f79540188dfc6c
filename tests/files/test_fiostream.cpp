// The object data stream on real temporary trees: the byte layout of what
// fioRead produces, fioWrite taking it back in any split, the refusals of
// malformed streams, round trips of a tree with named streams, attributes
// and stored security from an NTFS-type drive onto NTFS and FAT drives, the
// held-back security and its bypass, and the share block of a share root.

#include "fileio.h"

#include "files_support.h"
#include "fmname.h"
#include "ntsec.h"
#include "numutils.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "testsupport.h"
#include "vdrc.h"
#include "winapi.h"
#include "winsecdesc.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

SpecPtr spec(const char *fs, const char *ll, const char *hl = "") {
  return SpecPtr(fmNewFileSpec(fs, hl, ll));
}

Bytes blockHeader(uint8_t type, uint64_t size) {
  Bytes b{type};
  for (int i = 7; i >= 0; i--) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return b;
}
Bytes block(uint8_t type, const Bytes &content) {
  Bytes b = blockHeader(type, content.size());
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
void put32le(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The whole stream of an object, read with a buffer of the given size.
int readAll(FileSpec *s, const FioAttrib *attrib, uint32_t bufferSize, Bytes *out) {
  FioHandle *h = nullptr;
  int rc = fioOpen(s, attrib, FIO_OPEN_READ_SHARED, &h);
  if (rc != 0) return rc;
  Bytes buffer(bufferSize);
  uint32_t got = 0;
  while ((rc = fioRead(h, buffer.data(), bufferSize, &got)) == 0) {
    EXPECT_GT(got, 0u) << "success always moves the stream on";
    out->insert(out->end(), buffer.begin(), buffer.begin() + got);
  }
  int closeRc = fioClose(h);
  if (rc != RC_FINISHED) return rc;
  return closeRc;
}

// Hands a piece of stream to the handle as the restore's receive does: the
// bytes that the write buffer has room for are put there (fioWriteRoom,
// fioWriteLanded), the rest of the piece from where the room ends goes to
// fioWrite. The first failing code; *direct counts the bytes put straight.
int writeDirect(FioHandle *h, const uint8_t *data, size_t n, size_t *direct) {
  while (n > 0) {
    uint8_t *at = nullptr;
    const uint32_t room = fioWriteRoom(h, &at);
    if (room == 0) {
      EXPECT_EQ(nullptr, at);
      uint32_t used = 0;
      const int rc = fioWrite(h, data, static_cast<uint32_t>(n), &used);
      if (rc == 0) EXPECT_EQ(n, used);
      return rc;
    }
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(room, n));
    std::memcpy(at, data, k);
    const int rc = fioWriteLanded(h, k);
    if (rc != 0) return rc;
    *direct += k;
    data += k;
    n -= k;
  }
  return 0;
}

// Restores a stream onto an object in pieces of the given sizes (the last
// piece takes the rest), each through fioWrite, or as the restore's
// receive hands it (direct, writeDirect): the first failing code, or
// fioClose's. *direct, when given, counts the bytes put straight.
int restore(FileSpec *s, const FioAttrib *attrib, const Bytes &stream, std::vector<size_t> pieces = {},
            uint16_t mode = FIO_OPEN_REPLACE, size_t *direct = nullptr) {
  FioHandle *h = nullptr;
  int rc = fioOpen(s, attrib, mode, &h);
  if (rc != 0) return rc;
  size_t at = 0;
  pieces.push_back(stream.size());
  for (size_t n : pieces) {
    n = std::min(n, stream.size() - at);
    uint32_t used = n;
    rc = direct ? writeDirect(h, stream.data() + at, n, direct)
                : fioWrite(h, stream.data() + at, static_cast<uint32_t>(n), &used);
    if (rc != 0) {
      // Giving up after the write failed.
      static_cast<void>(fioClose(h));
      return rc;
    }
    EXPECT_EQ(n, used);
    at += n;
  }
  return fioClose(h);
}

// Drives: N (NTFS, the source), M (NTFS) and F (FAT) as restore targets.
class StreamTree : public ::testing::Test {
 protected:
  vldtest::TempDir tree_;
  std::unique_ptr<vldtest::ScopedPlatform> platform_;
  filestest::CurrentOptions opts_;
  filestest::SecurityPrivilege privilege_;

  void SetUp() override {
    for (const char *d : {"ntfs", "ntfs2", "fat"}) std::filesystem::create_directories(tree_.file(d));
    platform_ = std::make_unique<vldtest::ScopedPlatform>(
        "N=" + tree_.file("ntfs") + ",type=NTFS;M=" + tree_.file("ntfs2") + ",type=NTFS;F=" +
            tree_.file("fat") + ",type=FAT",
        "NT");
    fioResetFsTypeCache();
    if (!privilege_.enabled()) GTEST_SKIP() << "NTFS records need SeSecurityPrivilege (administrator)";
  }
  void TearDown() override {
    platform_.reset();
    fioResetFsTypeCache();
  }
  std::string host(const char *drive, const char *rel) { return tree_.file(std::string(drive) + "/" + rel); }

  void writeNamedStream(const char *path, const std::string &data) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << path << " " << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    CloseHandle(h);
  }
  // The named stream's bytes; "-" when it does not exist.
  std::string namedStream(const char *path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "-";
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    out.resize(got);
    return out;
  }
};

} // namespace

TEST_F(StreamTree, TenByteFileOnFatIsTheHeaderThenTheData) {
  vldtest::writeFile(host("fat", "ten.txt"), "0123456789");
  vldtest::writeFile(host("fat", "empty.txt"), "");
  Bytes got;
  ASSERT_EQ(0, readAll(spec("F:", "\\ten.txt").get(), nullptr, 64 * 1024, &got));
  EXPECT_EQ(cat({Bytes{4, 2, 0, 0, 0, 0, 0, 0, 0, 10}, text("0123456789")}), got);

  // An empty file has no block, hence no byte at all.
  FioHandle *h = nullptr;
  SpecPtr empty = spec("F:", "\\empty.txt");
  ASSERT_EQ(0, fioOpen(empty.get(), nullptr, FIO_OPEN_READ_SHARED, &h));
  uint8_t buffer[64];
  uint32_t count = 99;
  EXPECT_EQ(RC_FINISHED, fioRead(h, buffer, sizeof buffer, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, fioClose(h));

  // Restored, fioClose makes the empty file.
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("F:", "\\empty.txt").get(), &a));
  ASSERT_EQ(0, restore(spec("F:", "\\again.txt").get(), &a, Bytes{}));
  ASSERT_TRUE(std::filesystem::exists(host("fat", "again.txt")));
  EXPECT_EQ(0u, std::filesystem::file_size(host("fat", "again.txt")));
}

TEST_F(StreamTree, EveryBufferSizeReadsTheSameStreamAndRewindStartsAgain) {
  vldtest::writeFile(host("ntfs", "f.txt"), std::string(3000, 'd'));
  writeNamedStream("N:\\f.txt:AFP_Info", "info-bytes");
  Bytes whole;
  ASSERT_EQ(0, readAll(spec("N:", "\\f.txt").get(), nullptr, 256 * 1024, &whole));
  ASSERT_EQ(4, whole[0]);
  ASSERT_EQ(14, whole[1]) << "the security block comes first";
  for (uint32_t size : {10u, 11u, 13u, 100u, 4097u}) {
    Bytes got;
    ASSERT_EQ(0, readAll(spec("N:", "\\f.txt").get(), nullptr, size, &got)) << size;
    EXPECT_EQ(whole, got) << "buffer of " << size;
  }
  // Fewer than nine bytes of room give nothing; a rewind starts with the version byte.
  FioHandle *h = nullptr;
  SpecPtr f = spec("N:", "\\f.txt");
  ASSERT_EQ(0, fioOpen(f.get(), nullptr, FIO_OPEN_READ_SHARED, &h));
  uint8_t buffer[64];
  uint32_t count = 0;
  EXPECT_EQ(0, fioRead(h, buffer, 8, &count));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(0, fioRead(h, buffer, sizeof buffer, &count));
  ASSERT_EQ(0, fioRewind(h));
  uint32_t again = 0;
  ASSERT_EQ(0, fioRead(h, buffer, sizeof buffer, &again));
  EXPECT_TRUE(again > 0 && buffer[0] == 4);
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + again), Bytes(buffer, buffer + again));
  EXPECT_EQ(0, fioClose(h));
}

TEST_F(StreamTree, HeaderSplitAtEveryPointIsAssembled) {
  // Data, a type this client does not know, and a named stream that FAT
  // swallows.
  const Bytes stream = cat({Bytes{4}, block(2, text("abcdefgh")), block(99, Bytes(100, 0xEE)),
                            block(20, Bytes(30, 0x11))});
  for (size_t split = 1; split < stream.size(); split++) {
    ASSERT_EQ(0, restore(spec("F:", "\\split.txt").get(), nullptr, stream, {split})) << split;
    EXPECT_EQ("abcdefgh", vldtest::readFile(host("fat", "split.txt"))) << "split at " << split;
  }
  // Every piece one byte long.
  ASSERT_EQ(0, restore(spec("F:", "\\split.txt").get(), nullptr, stream, std::vector<size_t>(stream.size(), 1)));
  EXPECT_EQ("abcdefgh", vldtest::readFile(host("fat", "split.txt")));
}

TEST_F(StreamTree, FileDataInPiecesOfAnyShapeComesOutWhole) {
  // Around the sizes the writing gathers data into (32 KiB), and a named
  // stream after the data, which closes the data's stream.
  const size_t kPiece = 32 * 1024;
  for (size_t size : {size_t{1}, size_t{4095}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 5000, 40 * kPiece + 7}) {
    Bytes data(size);
    for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const Bytes fork = {22, 1, 0, 0x62, 0x19, 0x17, 0x03, 3, 0, 0, 0, 1, 0};
    const Bytes stream =
        cat({Bytes{4}, block(2, data), block(21, cat({fork, text("AFP_Info"), Bytes{0}, text("abc")}))});
    const std::vector<std::vector<size_t>> splits = {
        {},                                                   // one piece
        std::vector<size_t>(size / 32764 + 2, 32764),         // the verbs of a large file
        {1, 10, 11, 5},                                       // the header in parts, then the rest
        {10, kPiece, kPiece, kPiece},                         // whole pieces straight through
        {10 + kPiece - 1, 2, 70000, 70000, 70000, 700000},    // pieces across their ends, then many at once
        std::vector<size_t>(size / 4093 + 4, 4093)};          // many small ones
    for (size_t k = 0; k < splits.size(); k++) {
      // Through fioWrite, and received straight into the write buffer
      // where it has room: the data of every split that reaches it after
      // its header (all but the first byte of the one-piece split) goes
      // there.
      for (bool straight : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, split " + std::to_string(k) + (straight ? ", direct" : ""));
        size_t direct = 0;
        ASSERT_EQ(0, restore(spec("N:", "\\pieces.bin").get(), nullptr, stream, splits[k], FIO_OPEN_REPLACE,
                             straight ? &direct : nullptr));
        const std::string got = vldtest::readFile(host("ntfs", "pieces.bin"));
        ASSERT_EQ(size, got.size());
        EXPECT_TRUE(data == Bytes(got.begin(), got.end()));
        EXPECT_EQ("abc", namedStream("N:\\pieces.bin:AFP_Resource"));
        // Every byte of data after the piece that ends the header.
        size_t headerPieceEnd = 0;
        for (size_t n : splits[k]) {
          headerPieceEnd += n;
          if (headerPieceEnd >= 10) break;
        }
        if (headerPieceEnd < 10) headerPieceEnd = stream.size();
        if (straight) EXPECT_EQ(size - std::min(size, headerPieceEnd - 10), direct);
      }
    }
  }
  // A stream that stops inside the data leaves, at the close, every byte
  // that came in the file.
  Bytes data(4 * kPiece + 300, 0x5A);
  const Bytes stream = cat({Bytes{4}, block(2, data)});
  FioHandle *h = nullptr;
  SpecPtr part = spec("N:", "\\part.bin");
  ASSERT_EQ(0, fioOpen(part.get(), nullptr, FIO_OPEN_REPLACE, &h));
  uint32_t used = 0;
  ASSERT_EQ(0, fioWrite(h, stream.data(), 10 + 40000, &used));
  ASSERT_EQ(0, fioWrite(h, stream.data() + 10 + 40000, 50000, &used));
  EXPECT_FALSE(fioStreamWhole(h));
  EXPECT_EQ(0, fioClose(h));
  const std::string got = vldtest::readFile(host("ntfs", "part.bin"));
  EXPECT_EQ(90000u, got.size());
  EXPECT_TRUE(got == std::string(got.size(), 'Z'));

  // Straight into the write buffer: no room until the data block's header
  // is whole, and none once its data is all there; the room ends with the
  // piece being gathered, or with the block; more than the room is refused
  // and counts nothing; the stream is whole only with the last byte.
  // The record of a file as large as the data.
  FioAttrib record;
  ASSERT_EQ(0, fioGetAttrib(part.get(), &record));
  record.size = U64ToNum64(data.size());
  SpecPtr straight = spec("N:", "\\straight.bin");
  ASSERT_EQ(0, fioOpen(straight.get(), &record, FIO_OPEN_REPLACE, &h));
  uint8_t *at = nullptr;
  EXPECT_EQ(0u, fioWriteRoom(h, &at));
  ASSERT_EQ(0, fioWrite(h, stream.data(), 5, &used));
  EXPECT_EQ(0u, fioWriteRoom(h, &at));
  ASSERT_EQ(0, fioWrite(h, stream.data() + 5, 5, &used));
  ASSERT_EQ(kPiece, fioWriteRoom(h, &at));
  EXPECT_EQ(RC_INVALID_PARM, fioWriteLanded(h, kPiece + 1));
  size_t landed = 0;
  for (uint32_t room; (room = fioWriteRoom(h, &at)) > 0;) {
    const uint32_t k = std::min<uint32_t>(room, 1000);
    EXPECT_EQ(std::min(kPiece - landed % kPiece, data.size() - landed), room);
    std::memcpy(at, data.data() + landed, k);
    ASSERT_EQ(0, fioWriteLanded(h, k));
    landed += k;
    EXPECT_EQ(landed == data.size(), fioStreamWhole(h)) << landed;
  }
  EXPECT_EQ(data.size(), landed);
  EXPECT_EQ(RC_INVALID_PARM, fioWriteLanded(h, 1));
  EXPECT_EQ(0, fioClose(h));
  EXPECT_TRUE(vldtest::readFile(host("ntfs", "straight.bin")) == std::string(data.size(), 'Z'));
}

TEST_F(StreamTree, VersionOneAndRefusedStreams) {
  ASSERT_EQ(0, restore(spec("F:", "\\v1.txt").get(), nullptr, Bytes{1, 2, 0, 0, 0, 3, 'x', 'y', 'z'}));
  EXPECT_EQ("xyz", vldtest::readFile(host("fat", "v1.txt")));

  struct Case {
    const char *what;
    Bytes stream;
    int rc;
    const char *logged;
  } cases[] = {
      {"version 5", Bytes{5, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, RC_UNKNOWN_STREAM_VERSION, nullptr},
      {"version 0", Bytes{0}, RC_UNKNOWN_STREAM_VERSION, nullptr},
      {"type 0", cat({Bytes{4}, block(0, text("left"))}), RC_SYSTEM_ERROR,
       "Unrecoverable error: 4 Bytes left"},
      {"buffered block over its buffer", cat({Bytes{4}, blockHeader(14, 256 * 1024 + 1)}),
       RC_PROTOCOL_VIOLATION, "more than its 262144 byte buffer"},
  };
  for (const Case &c : cases) {
    filestest::ErrorLogCapture log;
    EXPECT_EQ(c.rc, restore(spec("M:", "\\bad.txt").get(), nullptr, c.stream)) << c.what;
    if (c.logged) {
      EXPECT_NE(std::string::npos, log.text().find(c.logged)) << c.what << ": " << log.text();
    }
  }
}

TEST_F(StreamTree, NewModeRefusesAFileThatAppearedAfterTheOpen) {
  FioHandle *h = nullptr;
  SpecPtr late = spec("F:", "\\late.txt");
  ASSERT_EQ(0, fioOpen(late.get(), nullptr, FIO_OPEN_NEW, &h));
  vldtest::writeFile(host("fat", "late.txt"), "someone else's");
  const Bytes stream = cat({Bytes{4}, block(2, text("mine"))});
  uint32_t used = 0;
  EXPECT_EQ(RC_OBJ_EXISTS, fioWrite(h, stream.data(), static_cast<uint32_t>(stream.size()), &used));
  // The write was refused; nothing is left to close out.
  static_cast<void>(fioClose(h));
  EXPECT_EQ("someone else's", vldtest::readFile(host("fat", "late.txt")));
  // And fioOpen itself refuses an existing file in that mode.
  EXPECT_EQ(RC_OBJ_EXISTS, restore(spec("F:", "\\late.txt").get(), nullptr, stream, {}, FIO_OPEN_NEW));
}

TEST_F(StreamTree, ResourceForkTravelsInItsOwnBlockWithTheNamedStreamHeader) {
  vldtest::writeFile(host("ntfs", "mac.txt"), "0123456789");
  writeNamedStream("N:\\mac.txt:AFP_Resource", "RSRC!");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\mac.txt").get(), &a));
  EXPECT_EQ(15u, Num64ToU64(a.size)) << "the resource fork counts toward the size";
  Bytes got;
  ASSERT_EQ(0, readAll(spec("N:", "\\mac.txt").get(), &a, 64 * 1024, &got));
  const Bytes data = cat({blockHeader(2, 10), text("0123456789")});
  auto at = std::search(got.begin(), got.end(), data.begin(), data.end());
  ASSERT_NE(got.end(), at) << "the data block carries the unnamed stream only";
  Bytes header = {26, 1, 0, 0x62, 0x19, 0x17, 0x03, 5, 0, 0, 0, 2, 0};
  Bytes name = text("AFP_Resource");
  const Bytes resource = cat({blockHeader(21, 26 + 5), header, name, Bytes{0}, text("RSRC!")});
  EXPECT_TRUE(std::equal(resource.begin(), resource.end(), got.end() - resource.size()))
      << "the last block is AFP_Resource with its 26-byte header";

  // A header naming another stream still fills the block type's stream.
  Bytes other = {22, 1, 0, 0x62, 0x19, 0x17, 0x03, 3, 0, 0, 0, 1, 0};
  const Bytes stream = cat({Bytes{4}, block(2, text("d")),
                            block(21, cat({other, text("AFP_Info"), Bytes{0}, text("abc")}))});
  ASSERT_EQ(0, restore(spec("M:", "\\mac.txt").get(), nullptr, stream));
  EXPECT_EQ("abc", namedStream("M:\\mac.txt:AFP_Resource"));
  EXPECT_EQ("-", namedStream("M:\\mac.txt:AFP_Info"));
  // On FAT the named-stream block is swallowed without error.
  ASSERT_EQ(0, restore(spec("F:", "\\mac.txt").get(), nullptr, stream));
  EXPECT_EQ("d", vldtest::readFile(host("fat", "mac.txt")));
}

namespace {

// A descriptor of one part, made as a caller outside the layer would.
Bytes ownerDescriptor(uint32_t uid) {
  Bytes sd = {1, 0, 0x00, 0x80};
  put32le(sd, 20);
  put32le(sd, 0);
  put32le(sd, 0);
  put32le(sd, 0);
  Bytes sid = {1, 2, 0, 0, 0, 0, 0, 22};
  put32le(sid, 1);
  put32le(sid, uid);
  return cat({sd, sid});
}

Bytes daclDescriptor(uint32_t mask) {
  Bytes sd = {1, 0, 0x04, 0x80};  // DACL present, self-relative
  put32le(sd, 0);
  put32le(sd, 0);
  put32le(sd, 0);
  put32le(sd, 20);
  Bytes everyone = {1, 1, 0, 0, 0, 0, 0, 1};
  put32le(everyone, 0);
  Bytes ace = {0, 0, static_cast<uint8_t>(8 + everyone.size()), 0};
  put32le(ace, mask);
  ace = cat({ace, everyone});
  Bytes acl = {2, 0, static_cast<uint8_t>(8 + ace.size()), 0, 1, 0, 0, 0};
  return cat({sd, acl, ace});
}

Bytes partOf(const char *path, SECURITY_INFORMATION info) {
  DWORD needed = 0;
  GetFileSecurityA(path, info, nullptr, 0, &needed);
  Bytes b(needed);
  if (!GetFileSecurityA(path, info, b.data(), needed, &needed)) return Bytes{};
  return b;
}

struct TreeObject {
  const char *ll;
  bool directory;
};

} // namespace

TEST_F(StreamTree, TreeRoundTripsOntoNtfsAndFat) {
  // The source: data with named streams, read-only, hidden, compressed and
  // a stored descriptor, a hidden directory, an empty file with a stream.
  vldtest::writeFile(host("ntfs", "plain.txt"), "plain data");
  writeNamedStream("N:\\plain.txt:AFP_Resource", "resource fork");
  writeNamedStream("N:\\plain.txt:AFP_AFPInfo", "finder info");
  vldtest::writeFile(host("ntfs", "ro.txt"), "read only");
  vldtest::writeFile(host("ntfs", "hid.txt"), "hidden");
  vldtest::writeFile(host("ntfs", "comp.txt"), std::string(5000, 'c'));
  vldtest::writeFile(host("ntfs", "sec.txt"), "secured");
  vldtest::writeFile(host("ntfs", "empty.txt"), "");
  writeNamedStream("N:\\empty.txt:AFP_Info", "only a stream");
  std::filesystem::create_directories(host("ntfs", "sub"));
  ASSERT_TRUE(SetFileAttributesA("N:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(SetFileAttributesA("N:\\hid.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA("N:\\sub", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_TRUE(platSetFileCompression("N:\\comp.txt", TRUE));
  Bytes dacl = daclDescriptor(FILE_GENERIC_READ);
  ASSERT_TRUE(SetFileSecurityA("N:\\sec.txt", DACL_SECURITY_INFORMATION, dacl.data()));
  const Bytes owner = ownerDescriptor(4242);
  ASSERT_TRUE(SetFileSecurityA("N:\\sec.txt", OWNER_SECURITY_INFORMATION, const_cast<uint8_t *>(owner.data())));

  const TreeObject objects[] = {{"\\plain.txt", false}, {"\\ro.txt", false}, {"\\hid.txt", false},
                                {"\\comp.txt", false},  {"\\sec.txt", false}, {"\\empty.txt", false},
                                {"\\sub", true}};
  for (const TreeObject &o : objects) {
    FioAttrib src;
    ASSERT_EQ(0, fioGetAttrib(spec("N:", o.ll).get(), &src)) << o.ll;
    Bytes stream;
    ASSERT_EQ(0, readAll(spec("N:", o.ll).get(), &src, 64 * 1024, &stream)) << o.ll;
    for (const char *drive : {"M:", "F:"}) {
      SCOPED_TRACE(std::string(drive) + o.ll);
      std::string path = std::string(drive) + o.ll;
      if (o.directory) {
        ASSERT_EQ(0, fioMakeDirectory(path.c_str()));
      }
      ASSERT_EQ(0, restore(spec(drive, o.ll).get(), &src, stream, {7, 9}));
      FioAttrib dst;
      ASSERT_EQ(0, fioGetAttrib(spec(drive, o.ll).get(), &dst));
      const std::string from = "N:" + std::string(o.ll);
      uint32_t srcAttrs = fioAttribWinAttrs(&src), dstAttrs = fioAttribWinAttrs(&dst);
      if (drive[0] == 'M') {
        // Everything the comparison looks at is the same: data, times,
        // attributes, security sizes and checksum, stream sizes.
        EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&src, &dst));
        EXPECT_EQ(srcAttrs, dstAttrs);
        for (SECURITY_INFORMATION part : {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                          DACL_SECURITY_INFORMATION})
          EXPECT_EQ(partOf(from.c_str(), part), partOf(path.c_str(), part)) << "part " << part;
        for (const char *name : {":AFP_Resource", ":AFP_AFPInfo", ":AFP_Info"})
          EXPECT_EQ(namedStream((from + name).c_str()), namedStream((path + name).c_str())) << name;
      } else {
        // FAT keeps read-only, hidden, system and archive; no streams.
        const DWORD fatBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY;
        EXPECT_EQ(srcAttrs & fatBits, dstAttrs & fatBits);
        EXPECT_FALSE(dstAttrs & FILE_ATTRIBUTE_COMPRESSED);
        EXPECT_EQ(fioDepGet16(src.dep, kDepDosDate), fioDepGet16(dst.dep, kDepDosDate));
        EXPECT_EQ(fioDepGet16(src.dep, kDepDosTime), fioDepGet16(dst.dep, kDepDosTime));
      }
      if (!o.directory) {
        uint64_t dataSize = (static_cast<uint64_t>(fioDepGet32(src.dep, kDepDataSizeHi)) << 32) |
                            fioDepGet32(src.dep, kDepDataSizeLo);
        EXPECT_EQ(vldtest::readFile(host("ntfs", o.ll + 1)),
                  vldtest::readFile(tree_.file(std::string(drive[0] == 'M' ? "ntfs2/" : "fat/") + (o.ll + 1))));
        EXPECT_EQ(dataSize, std::filesystem::file_size(
                                tree_.file(std::string(drive[0] == 'M' ? "ntfs2/" : "fat/") + (o.ll + 1))));
      }
    }
  }
  // The stored owner reached the host where it could.
  struct stat st;
  ASSERT_EQ(0, ::stat(tree_.file("ntfs2/sec.txt").c_str(), &st));
  if (geteuid() == 0) {
    EXPECT_EQ(4242u, st.st_uid);
  }
}

TEST_F(StreamTree, SecurityBlockWhosePartsDoNotAddUpIsDroppedAndTheObjectFails) {
  vldtest::writeFile(host("ntfs", "s.txt"), "x");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\s.txt").get(), &a));
  const Bytes before = partOf("N:\\s.txt", OWNER_SECURITY_INFORMATION);
  const Bytes owner = ownerDescriptor(777);
  Bytes content;
  for (uint32_t size : {static_cast<uint32_t>(owner.size()) + 1, 0u, 0u, 0u}) put32le(content, size);
  content = cat({content, owner});  // one byte short of what the sizes announce
  filestest::ErrorLogCapture log;
  EXPECT_EQ(RC_PROTOCOL_VIOLATION, restore(spec("N:", "\\s.txt").get(), &a,
                                           cat({Bytes{4}, block(14, content), block(2, text("y"))})));
  EXPECT_NE(std::string::npos, log.text().find("malformed")) << log.text();
  EXPECT_EQ(before, partOf("N:\\s.txt", OWNER_SECURITY_INFORMATION)) << "nothing of the block applied";

  // The same block with the right size restores; a descriptor whose own
  // offsets leave its part is refused when it is applied (1338), logged.
  content.clear();
  for (uint32_t size : {static_cast<uint32_t>(owner.size()), 0u, 0u, 0u}) put32le(content, size);
  Bytes broken = owner;
  broken[4] = 200;  // owner offset far past the descriptor
  content = cat({content, broken});
  filestest::ErrorLogCapture log2;
  EXPECT_NE(0, restore(spec("N:", "\\s.txt").get(), &a, cat({Bytes{4}, block(14, content)})));
  EXPECT_NE(std::string::npos, log2.text().find("Win32 RC 1338")) << log2.text();
  EXPECT_EQ(before, partOf("N:\\s.txt", OWNER_SECURITY_INFORMATION));
}

// Files restored one after another each get their own descriptors, whatever
// the file before them had: one of the same size with other bytes, a
// malformed one of the same size after a good one, another DACL.
TEST_F(StreamTree, FilesRestoredInARowTakeEachTheirOwnSecurity) {
  vldtest::writeFile(host("ntfs", "src.txt"), "x");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\src.txt").get(), &a));
  auto securityBlock = [](const Bytes &owner, const Bytes &dacl) {
    Bytes content;
    for (uint32_t size : {static_cast<uint32_t>(owner.size()), 0u, static_cast<uint32_t>(dacl.size()), 0u})
      put32le(content, size);
    return cat({Bytes{4}, block(14, cat({content, owner, dacl})), block(2, text("y"))});
  };
  const Bytes owner777 = ownerDescriptor(777), owner888 = ownerDescriptor(888);
  ASSERT_EQ(owner777.size(), owner888.size());
  const Bytes readOnly = daclDescriptor(FILE_GENERIC_READ), readWrite = daclDescriptor(FILE_GENERIC_READ | FILE_GENERIC_WRITE);
  ASSERT_EQ(readOnly.size(), readWrite.size());

  ASSERT_EQ(0, restore(spec("M:", "\\a.txt").get(), &a, securityBlock(owner777, readOnly)));
  EXPECT_EQ(owner777, partOf("M:\\a.txt", OWNER_SECURITY_INFORMATION));
  EXPECT_EQ(readOnly, partOf("M:\\a.txt", DACL_SECURITY_INFORMATION));

  // The owner's offset points past its part: refused, though its size and
  // most of its bytes are those of the good one just applied.
  vldtest::writeFile(host("ntfs2", "b.txt"), "old");
  const Bytes before = partOf("M:\\b.txt", OWNER_SECURITY_INFORMATION);
  Bytes broken = owner777;
  broken[4] = 200;
  filestest::ErrorLogCapture log;
  EXPECT_NE(0, restore(spec("M:", "\\b.txt").get(), &a, securityBlock(broken, readOnly)));
  EXPECT_NE(std::string::npos, log.text().find("Win32 RC 1338")) << log.text();
  EXPECT_EQ(before, partOf("M:\\b.txt", OWNER_SECURITY_INFORMATION));
  // An owner whose SID goes on past the part's announced size (into the
  // DACL after it): refused, though the size is that of the good one.
  Bytes longer = {1, 0, 0x00, 0x80};
  put32le(longer, 20);
  for (int i = 0; i < 3; i++) put32le(longer, 0);
  longer = cat({longer, Bytes{1, 4, 0, 0, 0, 0, 0, 22}});  // four sub-authorities, two in the part
  put32le(longer, 1);
  put32le(longer, 555);
  ASSERT_EQ(owner777.size(), longer.size());
  filestest::ErrorLogCapture log2;
  EXPECT_NE(0, restore(spec("M:", "\\b.txt").get(), &a, securityBlock(longer, readOnly)));
  EXPECT_EQ(before, partOf("M:\\b.txt", OWNER_SECURITY_INFORMATION));

  ASSERT_EQ(0, restore(spec("M:", "\\c.txt").get(), &a, securityBlock(owner888, readWrite)));
  EXPECT_EQ(owner888, partOf("M:\\c.txt", OWNER_SECURITY_INFORMATION));
  EXPECT_EQ(readWrite, partOf("M:\\c.txt", DACL_SECURITY_INFORMATION));
  ASSERT_EQ(0, restore(spec("M:", "\\d.txt").get(), &a, securityBlock(owner777, readOnly)));
  EXPECT_EQ(owner777, partOf("M:\\d.txt", OWNER_SECURITY_INFORMATION));
  EXPECT_EQ(readOnly, partOf("M:\\d.txt", DACL_SECURITY_INFORMATION));
  EXPECT_EQ(owner888, partOf("M:\\c.txt", OWNER_SECURITY_INFORMATION)) << "the file before keeps its own";
}

// Without the security privilege the same file is read with its owner,
// group and DACL and an empty SACL, its stream too.
TEST_F(StreamTree, DeniedSecurityTakesTheBypassAndWithoutThePrivilegeLeavesTheSaclOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give the file to another user";
  vldtest::writeFile(host("ntfs", "theirs.txt"), "private");
  ASSERT_EQ(0, ::chown(host("ntfs", "theirs.txt").c_str(), 4343, 4343));
  ASSERT_EQ(0, ::chmod(host("ntfs", "theirs.txt").c_str(), 0600));
  DWORD needed = 0;
  ASSERT_FALSE(GetFileSecurityA("N:\\theirs.txt", OWNER_SECURITY_INFORMATION, nullptr, 0, &needed));
  ASSERT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "not the owner: refused by name";
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\theirs.txt").get(), &a)) << "read through the bypass";
  EXPECT_EQ(partOf("M:\\", OWNER_SECURITY_INFORMATION).size(), fioDepGet32(a.dep, kDepOwnerSize));
  Bytes stream;
  ASSERT_EQ(0, readAll(spec("N:", "\\theirs.txt").get(), &a, 4096, &stream));
  EXPECT_EQ(14, stream[1]);

  static_cast<void>(psDisablePrivilege(SE_SECURITY_NAME));
  FioAttrib b;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\theirs.txt").get(), &b));
  EXPECT_EQ(fioDepGet32(a.dep, kDepOwnerSize), fioDepGet32(b.dep, kDepOwnerSize));
  EXPECT_EQ(fioDepGet32(a.dep, kDepDaclSize), fioDepGet32(b.dep, kDepDaclSize));
  EXPECT_EQ(0u, fioDepGet32(b.dep, kDepSaclSize));
  Bytes without;
  ASSERT_EQ(0, readAll(spec("N:", "\\theirs.txt").get(), &b, 4096, &without));
  ASSERT_GT(without.size(), 13u);
  EXPECT_EQ(14, without[1]);
  EXPECT_EQ(0u, without[10 + 12] | without[10 + 13] << 8 | without[10 + 14] << 16 | without[10 + 15] << 24)
      << "the SACL's size in the security block";
}

TEST_F(StreamTree, SkipNTPermissionsLeavesSecurityOutBothWays) {
  vldtest::writeFile(host("ntfs", "p.txt"), "p");
  opts_.values()->skipNTPermissions = 1;
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\p.txt").get(), &a));
  EXPECT_EQ(0u, fioDepGet32(a.dep, kDepOwnerSize));
  Bytes got;
  ASSERT_EQ(0, readAll(spec("N:", "\\p.txt").get(), &a, 4096, &got));
  EXPECT_EQ(cat({Bytes{4}, block(2, text("p"))}), got);
  const Bytes before = partOf("N:\\p.txt", OWNER_SECURITY_INFORMATION);
  const Bytes owner = ownerDescriptor(99);
  Bytes content;
  for (uint32_t size : {static_cast<uint32_t>(owner.size()), 0u, 0u, 0u}) put32le(content, size);
  ASSERT_EQ(0, restore(spec("N:", "\\p.txt").get(), &a, cat({Bytes{4}, block(14, cat({content, owner}))})));
  EXPECT_EQ(before, partOf("N:\\p.txt", OWNER_SECURITY_INFORMATION));
}

namespace {

HKEY sharesKey() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, FIO_SHARES_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, &disposition));
  return key;
}

std::string shareValue(const char *name) {
  HKEY key = sharesKey();
  char data[1024];
  DWORD type = 0, size = sizeof data;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(data, size) : std::string("-");
}

void setShareValue(const char *name, const std::string &data) {
  HKEY key = sharesKey();
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_MULTI_SZ,
                                          reinterpret_cast<const BYTE *>(data.data()),
                                          static_cast<DWORD>(data.size())));
  RegCloseKey(key);
}

Bytes shareBlock(const std::string &mach, const std::string &name, const std::string &data) {
  Bytes b = {1, 0, 1, 0};
  put32le(b, static_cast<uint32_t>(mach.size()));
  put32le(b, static_cast<uint32_t>(name.size()));
  put32le(b, static_cast<uint32_t>(data.size()));
  put32le(b, REG_MULTI_SZ);
  return cat({b, text(mach), text(name), text(data)});
}

} // namespace

TEST_F(StreamTree, ShareDefinitionGoesBackOnlyToTheSameComputerAndShare) {
  char computer[64];
  DWORD len = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &len));
  std::filesystem::create_directories(host("ntfs", "proj"));
  static const char kDefinition[] = "Path=N:\\proj\0Remark=team\0";  // ends in two NULs
  const std::string definition(kDefinition, sizeof kDefinition);
  setShareValue("proj", definition);
  const std::string unc = std::string("\\\\") + computer + "\\proj";
  SpecPtr root(fmNewFileSpec(unc.c_str(), "", ""));
  fmSetRoot(root.get(), 1);

  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(root.get(), &a));
  EXPECT_NE(0u, fioDepGet32(a.dep, kDepShareCrc));
  EXPECT_EQ(std::strlen(computer), fioDepGet32(a.dep, kDepShareMachLen));
  EXPECT_EQ(4u, fioDepGet32(a.dep, kDepShareNameLen));
  EXPECT_EQ(definition.size(), fioDepGet32(a.dep, kDepShareDataLen));
  Bytes stream;
  ASSERT_EQ(0, readAll(root.get(), &a, 64 * 1024, &stream));
  const std::string server = root->serverName;  // as the FileSpec spells it
  const Bytes expected = block(26, shareBlock(server, "proj", definition));
  ASSERT_GT(stream.size(), expected.size());
  EXPECT_EQ(expected, Bytes(stream.begin() + 1, stream.begin() + 1 + expected.size()))
      << "the share block comes first";

  // Written back onto the same computer and share only, names in full.
  static const char kChanged[] = "Path=N:\\proj\0Remark=moved\0";
  const std::string changed(kChanged, sizeof kChanged);
  std::string shorter(server);
  shorter.pop_back();
  struct Case {
    const char *what;
    Bytes block;
    bool restores;
  } cases[] = {
      {"the same computer and share", shareBlock(server, "proj", definition), true},
      {"a prefix of the computer", shareBlock(shorter, "proj", definition), false},
      {"a prefix of the share", shareBlock(server, "pro", definition), false},
      {"another computer", shareBlock("OTHERPC", "proj", definition), false},
      {"no computer", shareBlock("", "proj", definition), false},
  };
  for (const Case &c : cases) {
    setShareValue("proj", changed);
    ASSERT_EQ(0, restore(root.get(), &a, cat({Bytes{4}, block(26, c.block)}))) << c.what;
    EXPECT_EQ(c.restores ? definition : changed, shareValue("proj")) << c.what;
    EXPECT_EQ("-", shareValue("pro")) << c.what;
  }
  // Lengths that do not add up to the block: refused, nothing written.
  Bytes bad = shareBlock(server, "proj", definition);
  bad[12] = static_cast<uint8_t>(bad[12] + 1);
  EXPECT_EQ(RC_PROTOCOL_VIOLATION, restore(root.get(), &a, cat({Bytes{4}, block(26, bad)})));
  EXPECT_EQ(changed, shareValue("proj"));

  // A definition of more than 1024 bytes stops the enumeration: the share
  // is taken to have none (no share fields, no block).
  setShareValue("proj", std::string("Path=N:\\proj\0Remark=", 20) + std::string(1100, 'r') +
                            std::string("\0\0", 2));
  FioAttrib none;
  ASSERT_EQ(0, fioGetAttrib(root.get(), &none));
  EXPECT_EQ(0u, fioDepGet32(none.dep, kDepShareCrc));
  EXPECT_EQ(0u, fioDepGet32(none.dep, kDepShareNameLen));
  Bytes noShare;
  ASSERT_EQ(0, readAll(root.get(), &none, 64 * 1024, &noShare));
  EXPECT_EQ(14, noShare.at(1)) << "the security block comes first: no share block";
}

// A computer that shares nothing has no share key: a drive root is read
// without a word in the error log.
TEST_F(StreamTree, DriveRootOfAComputerWithoutSharesLogsNothing) {
  SpecPtr root(fmNewFileSpec("N:", "", "\\"));
  fmSetRoot(root.get(), 1);
  filestest::ErrorLogCapture log;
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(root.get(), &a));
  EXPECT_EQ(0u, fioDepGet32(a.dep, kDepShareNameLen));
  Bytes stream;
  ASSERT_EQ(0, readAll(root.get(), &a, 64 * 1024, &stream));
  EXPECT_EQ("", log.text());
}

// fioOpenNew makes the file at the open; the object it leaves is the one a
// restore in the replace mode leaves, empty files and missing folders too.
TEST_F(StreamTree, FileMadeAtTheOpenEndsAsAReplacedOneDoes) {
  vldtest::writeFile(host("ntfs", "plain.txt"), "plain data");
  writeNamedStream("N:\\plain.txt:AFP_Resource", "resource fork");
  vldtest::writeFile(host("ntfs", "ro.txt"), "read only");
  vldtest::writeFile(host("ntfs", "hid.txt"), "hidden");
  vldtest::writeFile(host("ntfs", "comp.txt"), std::string(5000, 'c'));
  vldtest::writeFile(host("ntfs", "sec.txt"), "secured");
  vldtest::writeFile(host("ntfs", "empty.txt"), "");
  ASSERT_TRUE(SetFileAttributesA("N:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA("N:\\hid.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(platSetFileCompression("N:\\comp.txt", TRUE));
  Bytes dacl = daclDescriptor(FILE_GENERIC_READ);
  ASSERT_TRUE(SetFileSecurityA("N:\\sec.txt", DACL_SECURITY_INFORMATION, dacl.data()));
  const Bytes owner = ownerDescriptor(4242);
  ASSERT_TRUE(SetFileSecurityA("N:\\sec.txt", OWNER_SECURITY_INFORMATION, const_cast<uint8_t *>(owner.data())));

  for (const char *name : {"plain.txt", "ro.txt", "hid.txt", "comp.txt", "sec.txt", "empty.txt"}) {
    const std::string ll = std::string("\\") + name;
    FioAttrib src;
    ASSERT_EQ(0, fioGetAttrib(spec("N:", ll.c_str()).get(), &src)) << name;
    Bytes stream;
    ASSERT_EQ(0, readAll(spec("N:", ll.c_str()).get(), &src, 64 * 1024, &stream)) << name;
    for (const char *drive : {"M:", "F:"}) {
      SCOPED_TRACE(std::string(drive) + ll);
      const std::string root = drive[0] == 'M' ? "ntfs2" : "fat";
      ASSERT_EQ(0, restore(spec(drive, ll.c_str(), "\\replaced").get(), &src, stream, {5}));
      SpecPtr made = spec(drive, ll.c_str(), "\\made");
      FioHandle *h = nullptr;
      ASSERT_EQ(0, fioOpenNew(made.get(), &src, &h)) << "the missing folder is made";
      EXPECT_TRUE(std::filesystem::exists(host(root.c_str(), ("made/" + std::string(name)).c_str())))
          << "the file is there from the open on";
      size_t at = 0;
      for (size_t piece : {size_t{5}, stream.size()}) {
        const size_t n = std::min(piece, stream.size() - at);
        uint32_t used = 0;
        ASSERT_EQ(0, fioWrite(h, stream.data() + at, static_cast<uint32_t>(n), &used));
        at += n;
      }
      ASSERT_EQ(0, fioClose(h));

      FioAttrib replaced, got;
      ASSERT_EQ(0, fioGetAttrib(spec(drive, ll.c_str(), "\\replaced").get(), &replaced));
      ASSERT_EQ(0, fioGetAttrib(spec(drive, ll.c_str(), "\\made").get(), &got));
      EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&replaced, &got));
      EXPECT_EQ(fioAttribWinAttrs(&replaced), fioAttribWinAttrs(&got));
      for (size_t time : {kDepCreateTime, kDepAccessTime, kDepWriteTime}) {
        const FILETIME want = fioDepGetTime(replaced.dep, time), have = fioDepGetTime(got.dep, time);
        EXPECT_EQ(0, CompareFileTime(&want, &have)) << "time at " << time;
      }
      EXPECT_EQ(vldtest::readFile(host(root.c_str(), ("replaced/" + std::string(name)).c_str())),
                vldtest::readFile(host(root.c_str(), ("made/" + std::string(name)).c_str())));
      const std::string a = std::string(drive) + "\\replaced" + ll, b = std::string(drive) + "\\made" + ll;
      for (SECURITY_INFORMATION part : {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                        DACL_SECURITY_INFORMATION})
        EXPECT_EQ(partOf(a.c_str(), part), partOf(b.c_str(), part)) << "part " << part;
      EXPECT_EQ(namedStream((a + ":AFP_Resource").c_str()), namedStream((b + ":AFP_Resource").c_str()));
      struct stat sa, sb;
      ASSERT_EQ(0, ::stat(host(root.c_str(), ("replaced/" + std::string(name)).c_str()).c_str(), &sa));
      ASSERT_EQ(0, ::stat(host(root.c_str(), ("made/" + std::string(name)).c_str()).c_str(), &sb));
      EXPECT_EQ(sa.st_mode, sb.st_mode);
      EXPECT_EQ(sa.st_uid, sb.st_uid);
    }
  }
}

TEST_F(StreamTree, FileMadeAtTheOpenRefusesATakenName) {
  vldtest::writeFile(host("ntfs2", "taken.txt"), "someone else's");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("M:", "\\taken.txt").get(), &a));
  FioHandle *h = nullptr;
  EXPECT_EQ(RC_OBJ_EXISTS, fioOpenNew(spec("M:", "\\taken.txt").get(), &a, &h));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ("someone else's", vldtest::readFile(host("ntfs2", "taken.txt")));
  FioAttrib now;
  ASSERT_EQ(0, fioGetAttrib(spec("M:", "\\taken.txt").get(), &now));
  EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&a, &now)) << "nothing of the refused open reached the file";

  // A create that fails for another reason fails the first write, as the
  // data's create in the new-only mode of fioOpen does.
  const std::string tooLong = "\\" + std::string(300, 'n') + ".txt";
  const Bytes stream = cat({Bytes{4}, block(2, text("data"))});
  int viaOpen = 0, viaOpenNew = 0;
  for (bool made : {false, true}) {
    SpecPtr s = spec("M:", tooLong.c_str());
    FioHandle *fresh = nullptr;
    ASSERT_EQ(0, made ? fioOpenNew(s.get(), &a, &fresh) : fioOpen(s.get(), &a, FIO_OPEN_NEW, &fresh));
    uint32_t used = 0;
    (made ? viaOpenNew : viaOpen) = fioWrite(fresh, stream.data(), static_cast<uint32_t>(stream.size()), &used);
    // What the test compares is the write's result.
    static_cast<void>(fioClose(fresh));
  }
  EXPECT_NE(0, viaOpen);
  EXPECT_EQ(viaOpen, viaOpenNew);
}

TEST_F(StreamTree, ReadOnlyFileIsReplacedOnlyInTheForcedMode) {
  vldtest::writeFile(host("fat", "ro.txt"), "old");
  ASSERT_TRUE(SetFileAttributesA("F:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  vldtest::writeFile(host("fat", "src.txt"), "new!");
  ASSERT_TRUE(SetFileAttributesA("F:\\src.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("F:", "\\src.txt").get(), &a));
  const Bytes stream = cat({Bytes{4}, block(2, text("new!"))});
  EXPECT_EQ(RC_ACCESS_DENIED, restore(spec("F:", "\\ro.txt").get(), &a, stream));
  EXPECT_EQ("old", vldtest::readFile(host("fat", "ro.txt")));
  ASSERT_EQ(0, restore(spec("F:", "\\ro.txt").get(), &a, stream, {}, FIO_OPEN_FORCE));
  EXPECT_EQ("new!", vldtest::readFile(host("fat", "ro.txt")));
  // The record's attributes come back last, read-only with them.
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
            GetFileAttributesA("F:\\ro.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // The folders an object needs are made by fioOpen.
  FioHandle *h = nullptr;
  SpecPtr missingDir = spec("F:", "\\x.txt", "\\no\\such");
  EXPECT_EQ(0, fioOpen(missingDir.get(), &a, FIO_OPEN_FORCE, &h)) << "the missing folders are made";
  if (h) {
    EXPECT_EQ(0, fioClose(h));
  }
  EXPECT_TRUE(std::filesystem::exists(host("fat", "no/such/x.txt")));
}

TEST_F(StreamTree, EveryReadLooksAgainForNamedStreamsAndTheDescriptor) {
  // A read asks once per object whether it has named streams and reads the
  // descriptor's parts together: what changed on the disk since the last
  // read is what the next read sends.
  const char *path = "N:\\again.txt";
  vldtest::writeFile(host("ntfs", "again.txt"), "some data");
  const Bytes resourceName = text("AFP_Resource");
  auto readNow = [&](Bytes *got) {
    FioAttrib a;
    ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\again.txt").get(), &a));
    ASSERT_EQ(0, readAll(spec("N:", "\\again.txt").get(), &a, 64 * 1024, got));
  };
  auto holds = [](const Bytes &all, const Bytes &part) {
    return !part.empty() && std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
  };

  Bytes before;
  readNow(&before);
  EXPECT_FALSE(holds(before, resourceName)) << "no named stream yet";
  EXPECT_TRUE(holds(before, partOf(path, OWNER_SECURITY_INFORMATION)));

  writeNamedStream("N:\\again.txt:AFP_Resource", "FORK!");
  Bytes dacl = daclDescriptor(FILE_GENERIC_READ);
  ASSERT_TRUE(SetFileSecurityA(path, DACL_SECURITY_INFORMATION, dacl.data()));
  const Bytes owner = ownerDescriptor(4242);
  ASSERT_TRUE(SetFileSecurityA(path, OWNER_SECURITY_INFORMATION, const_cast<uint8_t *>(owner.data())));
  Bytes after;
  readNow(&after);
  EXPECT_TRUE(holds(after, resourceName)) << "the stream made since is read";
  EXPECT_TRUE(holds(after, text("FORK!")));
  EXPECT_TRUE(holds(after, partOf(path, OWNER_SECURITY_INFORMATION))) << "the owner set since is sent";
  EXPECT_TRUE(holds(after, partOf(path, DACL_SECURITY_INFORMATION))) << "the access list set since is sent";
  EXPECT_FALSE(holds(before, partOf(path, OWNER_SECURITY_INFORMATION)));

  // What one object had says nothing about the next one.
  vldtest::writeFile(host("ntfs", "plain2.txt"), "other data");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(spec("N:", "\\plain2.txt").get(), &a));
  Bytes other;
  ASSERT_EQ(0, readAll(spec("N:", "\\plain2.txt").get(), &a, 64 * 1024, &other));
  EXPECT_FALSE(holds(other, resourceName));
  EXPECT_TRUE(holds(other, partOf("N:\\plain2.txt", OWNER_SECURITY_INFORMATION)));
}

TEST_F(StreamTree, RecordAfterTheReadComesThroughTheHandleTheDataWasReadWith) {
  const char *path = "N:\\sent.txt";
  vldtest::writeFile(host("ntfs", "sent.txt"), "0123456789");
  writeNamedStream("N:\\sent.txt:AFP_Resource", "FORK");
  ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  const Bytes dacl = daclDescriptor(FILE_GENERIC_READ);
  ASSERT_TRUE(SetFileSecurityA(path, DACL_SECURITY_INFORMATION, const_cast<uint8_t *>(dacl.data())));
  SpecPtr s = spec("N:", "\\sent.txt");
  FioAttrib scanned;
  ASSERT_EQ(0, fioGetAttrib(s.get(), &scanned));

  // Reads the whole stream, lets `between` act on the object, then takes
  // the record through the handle.
  auto readThen = [&](const std::function<void()> &between, FioAttrib *now) {
    FioHandle *h = nullptr;
    int rc = fioOpen(s.get(), &scanned, FIO_OPEN_READ_SHARED, &h);
    if (rc != 0) return rc;
    uint8_t buffer[4096];
    uint32_t got = 0;
    while ((rc = fioRead(h, buffer, sizeof buffer, &got)) == 0) {
    }
    EXPECT_EQ(RC_FINISHED, rc);
    between();
    rc = fioGetOpenAttrib(h, now);
    EXPECT_EQ(0, fioClose(h));
    return rc;
  };

  // Unchanged: the same record a look-up by name gives, every part of it.
  FioAttrib now;
  ASSERT_EQ(0, readThen([] {}, &now));
  EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&scanned, &now));
  EXPECT_EQ(fioAttribWinAttrs(&scanned), fioAttribWinAttrs(&now));
  EXPECT_EQ(Num64ToU64(scanned.size), Num64ToU64(now.size));

  struct Case {
    const char *what;
    std::function<void()> change;
    int expected;
  };
  const std::string file = host("ntfs", "sent.txt");
  const Case cases[] = {
      {"data written while it was sent", [&] { vldtest::writeFile(file, "0123456789 and more"); }, ATTRIBS_BACKUP},
      {"access list set while it was sent",
       [&] {
         const Bytes other = daclDescriptor(FILE_GENERIC_READ | FILE_GENERIC_WRITE);
         SetFileSecurityA(path, DACL_SECURITY_INFORMATION, const_cast<uint8_t *>(other.data()));
       },
       ATTRIBS_BACKUP},
      {"named stream grown while it was sent", [&] { writeNamedStream("N:\\sent.txt:AFP_Resource", "FORK, longer"); },
       ATTRIBS_BACKUP},
      {"attribute cleared while it was sent", [&] { SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE); },
       ATTRIBS_UPDATE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, fioGetAttrib(s.get(), &scanned));
    ASSERT_EQ(0, readThen(c.change, &now));
    EXPECT_EQ(c.expected, fioCmpAttribs(&scanned, &now));
  }

  // An object removed while it was sent is gone, though its handle still reads.
  ASSERT_EQ(0, fioGetAttrib(s.get(), &scanned));
  EXPECT_EQ(RC_NOT_FOUND, readThen([&] { std::filesystem::remove(file); }, &now));
}
