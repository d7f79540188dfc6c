// Server attribute translation: the stored attribute data of forms 1, 2, 5
// and 6, this client's dependent block in forms 0 to 3, other platforms' DOS
// attributes, and the refusal of data whose offsets or lengths leave them.

#include "wntattr.h"

#include "files_support.h"
#include "procopts.h"
#include "testsupport.h"
#include "vdrc.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <vector>

using filestest::ErrorLogCapture;
using filestest::fileTimeTicks;
using filestest::patternRecord;
using Bytes = std::vector<uint8_t>;

namespace {

// A blob of form 5 or 6 as this client stores it: the 20-byte generic
// block, the platform part, then a case block.
Bytes blob56(uint8_t form, uint8_t kind, const Bytes &part, uint8_t version = 1,
             uint8_t flags = 0) {
  // Fields not set below stay zero. The part length is stored high byte first, so 119 bytes become
  // 0, 119.
  Bytes b(20, 0);
  b[kBlobForm] = form;
  b[1] = form;
  b[kBlob56PlatOff] = 20;
  b[kBlob56PlatLen] = static_cast<uint8_t>(part.size() >> 8);
  b[kBlob56PlatLen + 1] = static_cast<uint8_t>(part.size());
  b[kBlob56Kind] = kind;
  b[kBlob56FsType] = 27;
  b[kBlob56Version] = version;
  // Both size words are big-endian, so the stored size is 0x100002345, which needs more than 32
  // bits and shows whether the high word is taken over.
  b[kBlob56SizeHi + 3] = 0x01;                       // high word 1
  b[kBlob56SizeLo + 2] = 0x23, b[kBlob56SizeLo + 3] = 0x45;  // low word 0x2345
  b[kBlob56ObjType] = 0x02, b[kBlob56ObjType + 1] = 0x49;
  b[kBlob56Flags] = flags;
  b.insert(b.end(), part.begin(), part.end());
  // These three bytes follow the platform part, so the part's end has to come from the header
  // length and not from the end of the blob.
  b.insert(b.end(), {1, 0x01, 0x00});  // a case block
  return b;
}

// Forms 1 and 2 get a 10-byte header with a one-byte part length and no offset: the part follows
// at byte 10 and ends the blob, so it must stay below 256 bytes.
Bytes blob12(uint8_t form, uint8_t kind, const Bytes &part) {
  Bytes b(10, 0);
  b[kBlobForm] = form;
  b[kBlob12PlatLen] = static_cast<uint8_t>(part.size());
  b[kBlob12Kind] = kind;
  b[kBlob12FsType] = 20;
  b[kBlob12Size + 3] = 99;
  b[kBlob12ObjType] = 0x02, b[kBlob12ObjType + 1] = 0x4A;
  b.insert(b.end(), part.begin(), part.end());
  return b;
}

// Platform data of this client in an older form: form byte, bytes 1 to
// fixed-1 holding their offset, then the short name and its terminator.
Bytes olderForm(uint8_t form, size_t fixed, const char *shortName, bool terminate = true) {
  Bytes d(fixed);
  d[0] = form;
  // Each byte holds its own offset, so a byte copied to the wrong place shows up as a wrong value.
  for (size_t i = 1; i < fixed; i++) d[i] = static_cast<uint8_t>(i);
  for (const char *p = shortName; *p; p++) d.push_back(static_cast<uint8_t>(*p));
  if (terminate) d.push_back(0);
  return d;
}

Bytes form3Block() {
  FioAttrib a = patternRecord();
  return Bytes(a.dep, a.dep + FIO_DEP_SIZE);
}

FioAttrib cleared() {
  FioAttrib a;
  std::memset(&a, 0, sizeof a);
  return a;
}

bool blockIsZero(const uint8_t *block) {
  for (size_t i = 0; i < FIO_DEP_SIZE; i++)
    if (block[i]) return false;
  return true;
}

int unpack(FioAttrib *a, const Bytes &b, int clientType = ctCLBackup) {
  return transSrvAttribBlob(a, b.data(), b.size(), clientType);
}

} // namespace

TEST(ServerAttribBlob, Form6WithOwnBlockFillsHeaderAndCopiesBlockExactly) {
  Bytes part = form3Block();
  FioAttrib a = cleared();
  ASSERT_EQ(0, unpack(&a, blob56(6, FIO_KIND_WINNT, part, 1, 0x3F)));
  EXPECT_EQ(FIO_KIND_WINNT, a.recordKind);
  EXPECT_EQ(27, a.fsType);
  EXPECT_EQ(1, a.version);
  EXPECT_EQ(1u, a.size.hi);
  EXPECT_EQ(0x2345u, a.size.lo);
  EXPECT_EQ(FIO_OBJTYPE_FILE, a.objType);
  EXPECT_EQ(0x7E0u, a.srvFlags) << "flag bits 0-5 land on server flag bits 5-10";
  EXPECT_EQ(0, std::memcmp(part.data(), a.dep, FIO_DEP_SIZE))
      << "bytes 89 to 104, which the older forms lack, come through too";
}

TEST(ServerAttribBlob, Form2BlobMarksOlderFormAndTakesItsPlatformPart) {
  FioAttrib a = cleared();
  // Bits 5 to 10 are set beforehand so that their clearing can be seen: 0x7E0 goes in and only
  // FIO_SRVFLAG_OLD_FORM comes out.
  a.srvFlags = 0x7E0;
  ASSERT_EQ(0, unpack(&a, blob12(2, FIO_KIND_WINNT, olderForm(DEP_FORM1, 53, "A.TXT"))));
  EXPECT_EQ(20, a.fsType);
  EXPECT_EQ(99u, a.size.lo);
  EXPECT_EQ(0u, a.size.hi);
  EXPECT_EQ(FIO_OBJTYPE_DIR, a.objType);
  EXPECT_EQ(FIO_SRVFLAG_OLD_FORM, a.srvFlags) << "older forms clear bits 5-10 and set bit 3";
  EXPECT_STREQ("A.TXT", reinterpret_cast<const char *>(a.dep + kDepShortName));
}

TEST(ServerAttribDep, OlderFormsMoveTheShortNameAndLeaveTheRestZero) {
  struct Case {
    uint8_t form;
    size_t fixed;
  } cases[] = {{DEP_FORM2, 89}, {DEP_FORM1, 53}, {DEP_FORM0, 53}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.form));
    FioAttrib a = cleared();
    Bytes d = olderForm(c.form, c.fixed, "PROGRA~1");
    ASSERT_EQ(0, transSrvAttribDep(nullptr, &a, d.data(), d.size()));
    EXPECT_EQ(FIO_DEP_FORM, a.dep[kDepForm]);
    EXPECT_TRUE(a.srvFlags & FIO_SRVFLAG_OLD_FORM);
    // Byte 0 is left out because it is rewritten to FIO_DEP_FORM. The fixed part keeps its
    // offsets, the name moves from offset 89 or 53 to kDepShortName, and the gap between them must
    // be zero.
    for (size_t i = 1; i < c.fixed; i++) ASSERT_EQ(i, a.dep[i]) << "byte " << i;
    for (size_t i = c.fixed; i < kDepShortName; i++) ASSERT_EQ(0, a.dep[i]) << "byte " << i;
    EXPECT_STREQ("PROGRA~1", reinterpret_cast<const char *>(a.dep + kDepShortName));
  }
}

TEST(ServerAttribDep, UnterminatedShortNameStaysTerminatedInTheBlock) {
  FioAttrib a = cleared();
  // The name field holds 14 bytes. Fourteen letters fill it, so the last one, N, gives way to the
  // terminator and 13 letters remain.
  Bytes d = olderForm(DEP_FORM2, 89, "ABCDEFGHIJKLMN", false);  // 14 bytes, no terminator
  ASSERT_EQ(0, transSrvAttribDep(nullptr, &a, d.data(), d.size()));
  EXPECT_STREQ("ABCDEFGHIJKLM", reinterpret_cast<const char *>(a.dep + kDepShortName));
}

TEST(ServerAttribDep, UnknownFormClearsTheBlockAndLogsIt) {
  ErrorLogCapture log;
  // The block starts out filled, since zeros in an already cleared one would prove nothing. An
  // unknown block form still returns 0.
  FioAttrib a = patternRecord();
  Bytes d = form3Block();
  d[0] = 7;
  EXPECT_EQ(0, transSrvAttribDep(nullptr, &a, d.data(), d.size()));
  EXPECT_TRUE(blockIsZero(a.dep));
  EXPECT_NE(std::string::npos,
            log.text().find("transSrvAttribDep(): Unknown Dep Attrib, setting to 0.\n"));
}

TEST(ServerAttribDep, CopyWinAttribCopiesTheWholeBlock) {
  FioAttrib from = patternRecord(), to = cleared();
  EXPECT_EQ(119, copyWinAttrib(to.dep, from.dep));
  EXPECT_EQ(0, std::memcmp(from.dep, to.dep, FIO_DEP_SIZE));
}

TEST(ServerAttribBlob, RecordSurvivesTheTripThroughTheStoredForm) {
  FioAttrib sent = patternRecord();
  // blob56() writes 27 as file-system type and a fixed size of 0x100002345. The type is matched
  // here; the size from patternRecord() has to equal that constant already for the comparisons
  // below to hold.
  sent.fsType = 27;
  Bytes part(FIO_DEP_SIZE);
  // The copy's length is not what this test checks.
  static_cast<void>(copyWinAttrib(part.data(), sent.dep));
  FioAttrib back = cleared();
  ASSERT_EQ(0, unpack(&back, blob56(6, FIO_KIND_WINNT, part)));
  EXPECT_EQ(0, std::memcmp(sent.dep, back.dep, FIO_DEP_SIZE));
  EXPECT_EQ(Num64ToU64(sent.size), Num64ToU64(back.size));
  EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&back, &sent));
}

TEST(ServerAttribBlob, FormsAndVersionsNotTakenGive122) {
  // Blob forms and block forms are numbered apart: these blobs carry a block of form 3, yet 3 as
  // the blob's own form is refused. Version 2 depends on the client type, while version 3 is
  // refused even for ctCLBackup.
  Bytes part = form3Block();
  struct Case {
    const char *what;
    Bytes blob;
    int clientType;
    int expect;
  } cases[] = {
      {"form 3 as a blob", [&] { Bytes b = blob56(6, 22, part); b[0] = 3; return b; }(), ctCLBackup,
       RC_BAD_ATTRIB_DATA},
      {"form 4", [&] { Bytes b = blob56(6, 22, part); b[0] = 4; return b; }(), ctCLBackup,
       RC_BAD_ATTRIB_DATA},
      {"version 2, GUI backup", blob56(6, 22, part, 2), ctGUIBackup, RC_BAD_ATTRIB_DATA},
      {"version 2, command line", blob56(6, 22, part, 2), ctCLBackup, 0},
      {"version 3", blob56(5, 22, part, 3), ctCLBackup, RC_BAD_ATTRIB_DATA},
  };
  for (const Case &c : cases) {
    FioAttrib a = cleared();
    EXPECT_EQ(c.expect, unpack(&a, c.blob, c.clientType)) << c.what;
  }
}

TEST(ServerAttribBlob, OffsetsAndLengthsOutsideTheBlobAreProtocolViolations) {
  Bytes part = form3Block();
  // The good blob has 20 + 119 + 3 = 142 bytes. Cut to 138 it lacks the part's last byte, offset
  // 250 lies beyond its end, and a high length byte of 0xFF turns 119 into 65399.
  Bytes good = blob56(6, FIO_KIND_WINNT, part);
  // Several cases miss a limit by one byte: 88 instead of 89 for block form 2, 52 instead of 53
  // for form 0, and 14 letters plus terminator for the 14-byte name field. Five bytes are too few
  // for platform 14 in form 5, whose date ends at byte 5.
  struct Case {
    const char *what;
    Bytes blob;
  } cases[] = {
      {"empty", {}},
      {"header cut short", Bytes(good.begin(), good.begin() + 18)},
      {"platform part runs past the end", Bytes(good.begin(), good.begin() + 20 + 118)},
      {"platform offset past the end", [&] { Bytes b = good; b[kBlob56PlatOff] = 250; return b; }()},
      {"platform length past the end", [&] { Bytes b = good; b[kBlob56PlatLen] = 0xFF; return b; }()},
      {"form 2 header cut short", Bytes(9, 2)},
      {"form 2 part runs past the end",
       [&] { Bytes b = blob12(2, 22, olderForm(DEP_FORM2, 89, "X")); b.pop_back(); return b; }()},
      {"own form 3 shorter than the block", blob56(6, 22, Bytes(part.begin(), part.end() - 1))},
      {"own form 3 longer than the block", [&] { Bytes p = part; p.push_back(0); return blob56(6, 22, p); }()},
      {"own form 2 shorter than its fixed part",
       [] { Bytes p = olderForm(DEP_FORM2, 89, ""); p.resize(88); return blob56(6, 22, p); }()},
      {"own form 2 name longer than the field", blob56(6, 22, olderForm(DEP_FORM2, 89, "ABCDEFGHIJKLMN"))},
      {"own form 0 shorter than its fixed part", blob56(6, 22, Bytes(52, 0))},
      {"platform 14 data shorter than the fields", blob56(5, 14, Bytes(5, 0))},
      {"platform 13 data shorter than the fields", blob12(1, 13, Bytes(24, 0))},
  };
  for (const Case &c : cases) {
    // Starting from a filled block shows that a refusal also wipes what the record held before.
    FioAttrib a = patternRecord();
    EXPECT_EQ(RC_PROTOCOL_VIOLATION, unpack(&a, c.blob)) << c.what;
    EXPECT_TRUE(blockIsZero(a.dep)) << c.what << ": a refused blob leaves no block";
  }
}

class OtherPlatforms : public ::testing::Test {
 protected:
  // Local time five hours behind UTC, no daylight-saving time.
  vldtest::ScopedEnv tz_{"TZ", "EST5"};
  // The member tz_ is constructed before SetUp() runs, so tzset() makes the C library read the new
  // TZ value. DOS stamps are local time, and the UTC values expected below depend on it.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
};

TEST_F(OtherPlatforms, Platform14DosStampBecomesThreeEqualUtcTimes) {
  // Header form 5: attributes at 1, DOS time at 2, DOS date at 4.
  const uint16_t dosDate = (21 << 9) | (1 << 5) | 1;  // 1 January 2001
  // DOS dates count years from 1980, so 21 is 2001 and the date word is 0x2A21, stored low byte
  // first as 0x21, 0x2A. The time word of zero is midnight.
  Bytes data = {0, 0x21, 0, 0, static_cast<uint8_t>(dosDate), static_cast<uint8_t>(dosDate >> 8)};
  uint8_t block[FIO_DEP_SIZE];
  std::memset(block, 0xAA, sizeof block);
  ASSERT_EQ(0, transSrvAttribIndep(block, data.data(), data.size(), Make64Lo(5), 14, 5));
  const uint64_t midnightEst = fileTimeTicks(filestest::unixToFileTime(978325200));  // 05:00 UTC
  EXPECT_EQ(midnightEst, fileTimeTicks(fioDepGetTime(block, kDepCreateTime)));
  EXPECT_EQ(midnightEst, fileTimeTicks(fioDepGetTime(block, kDepAccessTime)));
  EXPECT_EQ(midnightEst, fileTimeTicks(fioDepGetTime(block, kDepWriteTime)));
  EXPECT_EQ(FIO_DEP_FORM, block[kDepForm]);
  EXPECT_EQ(0x21u, fioDepGet32(block, kDepWinAttrs));
  EXPECT_EQ(dosDate, fioDepGet16(block, kDepDosDate));
  EXPECT_EQ(0, fioDepGet16(block, kDepDosTime));
  for (size_t i = kDepDataSizeHi; i < FIO_DEP_SIZE; i++) ASSERT_EQ(0, block[i]) << "byte " << i;
}

TEST_F(OtherPlatforms, LayoutFollowsPlatformHeaderFormAndFirstByte) {
  struct Case {
    int platform, headerForm;
    uint8_t firstByte;
    size_t attrs, time, date;
  } cases[] = {
      {14, 6, 0, 1, 2, 4},   {14, 1, 0, 0, 1, 3},   {13, 5, 1, 33, 23, 21},
      {13, 6, 2, 34, 24, 22}, {13, 2, 9, 24, 14, 12},
  };
  // The stamp is 15 June 2010, 13:45:20, because DOS seconds count in steps of two: date 0x3CCF,
  // time 0x6DAA. All four bytes differ and are nonzero, so swapped bytes or wrong offsets are
  // noticed.
  const uint16_t dosDate = (30 << 9) | (6 << 5) | 15, dosTime = (13 << 11) | (45 << 5) | 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.platform << "/" << c.headerForm);
    Bytes d(40, 0);
    // The first byte selects between two layouts for platform 13 in forms 5 and 6. It must be
    // written before the attributes, which for platform 14 in form 1 sit at offset 0 and replace
    // it.
    d[0] = c.firstByte;
    d[c.attrs] = 0x07;
    d[c.time] = static_cast<uint8_t>(dosTime), d[c.time + 1] = static_cast<uint8_t>(dosTime >> 8);
    d[c.date] = static_cast<uint8_t>(dosDate), d[c.date + 1] = static_cast<uint8_t>(dosDate >> 8);
    uint8_t block[FIO_DEP_SIZE];
    ASSERT_EQ(0, transSrvAttribIndep(block, d.data(), d.size(), Make64Lo(0), c.platform, c.headerForm));
    EXPECT_EQ(0x07u, fioDepGet32(block, kDepWinAttrs));
    EXPECT_EQ(dosDate, fioDepGet16(block, kDepDosDate));
    EXPECT_EQ(dosTime, fioDepGet16(block, kDepDosTime));
    EXPECT_NE(0u, fileTimeTicks(fioDepGetTime(block, kDepWriteTime)));
  }
}

TEST_F(OtherPlatforms, UnknownPlatformsAndLayoutsLeaveTheBlockCleared) {
  // Forty bytes cover every layout in the table above, whose furthest field is at 34, so the
  // refusals come from the platform or the first byte and not from the length.
  Bytes d(40, 0x55);
  uint8_t block[FIO_DEP_SIZE];
  std::memset(block, 0xAA, sizeof block);
  EXPECT_EQ(ATTR_RC_PLATFORM, transSrvAttribIndep(block, d.data(), d.size(), Make64Lo(0), 7, 5));
  EXPECT_TRUE(blockIsZero(block));
  std::memset(block, 0xAA, sizeof block);
  d[0] = 3;  // platform 13, forms 5 and 6: no layout for a first byte of 3
  EXPECT_EQ(RC_BAD_ATTRIB_DATA, transSrvAttribIndep(block, d.data(), d.size(), Make64Lo(0), 13, 6));
  EXPECT_TRUE(blockIsZero(block));
  // Through the blob the object is still listed, with a cleared block.
  FioAttrib a = patternRecord();
  // Called directly, an unknown platform gives ATTR_RC_PLATFORM; through transSrvAttribBlob() the
  // result is 0.
  EXPECT_EQ(0, unpack(&a, blob56(6, 7, d)));
  EXPECT_TRUE(blockIsZero(a.dep));
}

TEST_F(OtherPlatforms, DosStampThatDoesNotConvertLeavesTimesZero) {
  Bytes data = {0x01, 0xFF, 0xFF, 0x00, 0x00};  // platform 14, other form: date 0 has no month
  uint8_t block[FIO_DEP_SIZE];
  // A stamp without a valid date is no error: the call returns 0, the file times are zero, and the
  // raw DOS time 0xFFFF and the attributes are still stored.
  ASSERT_EQ(0, transSrvAttribIndep(block, data.data(), data.size(), Make64Lo(0), 14, 1));
  EXPECT_EQ(0u, fileTimeTicks(fioDepGetTime(block, kDepWriteTime)));
  EXPECT_EQ(0u, fileTimeTicks(fioDepGetTime(block, kDepCreateTime)));
  EXPECT_EQ(0xFFFFu, fioDepGet16(block, kDepDosTime));
  EXPECT_EQ(1u, fioDepGet32(block, kDepWinAttrs));
}
