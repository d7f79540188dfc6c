// The expander: headers and their faults, blocks of any size, streams from
// `compress` itself, and corrupt streams, which fail with the stream error
// and let nothing more out.

#include "lzw_support.h"
#include "lzwcompressor.h"
#include "lzwexpander.h"
#include "lzwstream.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

using namespace lzwtest;

namespace {

// Filled by keepLogLine and shared by the whole process, so a test that reads it clears it first.
std::vector<std::string> g_errorLog;
int keepLogLine(const char *text) {
  g_errorLog.emplace_back(text);
  return 0;
}
int noFormat(char *, size_t, int, va_list) { return -1; }
void noShow(int, va_list) {}

// Larger than any stream built here, so a block size of kBig hands over the whole input in one
// call.
constexpr uint32_t kBig = 1u << 30;

Bytes compressed(const Bytes &data, int bits = 12) {
  return compressAll(data, fixed(kBig), fixed(1u << 20), bits);
}

// initBits is the widest code the expander is set up for, not the width of the stream: the
// stream's third header byte gives that, and it may be smaller.
Expanded expandWhole(const Bytes &stream, int initBits = 12) {
  return expandAll(stream, fixed(kBig), fixed(1u << 22), initBits);
}

Bytes ascii(const char *s) { return Bytes(s, s + std::strlen(s)); }

TEST(LzwExpander, EmptyInputEndsAtOnce) {
  LzwExpander *e = lzwNewExpander();
  ASSERT_EQ(e->init(e, 12), RC_OK);
  uint8_t out[8];
  // Starts at 5 so that the check for 0 below proves the call sets the length itself, even when it
  // has nothing to write.
  uint32_t len = 5;
  int status = 0;
  EXPECT_EQ(lzwExpandData(e, nullptr, 0, out, sizeof out, &len, &status), RC_FINISHED);
  EXPECT_EQ(status, LZW_EXP_DONE);
  EXPECT_EQ(len, 0u);
  // Asking again after the end must give the same answer, not an error.
  EXPECT_EQ(lzwExpandData(e, nullptr, 0, out, sizeof out, &len, &status), RC_FINISHED);
  lzwFreeExpander(e);
}

// A restore of files sent without compression makes an expander and frees
// it without an init; one ended and freed after it has no tables either.
// Neither asks the allocator to free a null pointer.
TEST(LzwExpander, FreeingWithoutTablesLogsNothing) {
  vdmemInit();
  static const TrMessageHooks hooks = {noFormat, noShow, keepLogLine};
  trSetMessageHooks(&hooks);
  // Cleared after the hooks are set, so that only lines logged by the frees below are looked at.
  g_errorLog.clear();
  {
    LzwExpander *never = lzwNewExpander();
    ASSERT_NE(never, nullptr);
    lzwFreeExpander(never);
    LzwExpander *ended = lzwNewExpander();
    ASSERT_EQ(ended->init(ended, 12), RC_OK);
    // term gives up the tables that init made; the free that follows must cope with their absence,
    // just as it must for the expander that had no init.
    ended->term(ended);
    lzwFreeExpander(ended);
    for (const std::string &line : g_errorLog)
      EXPECT_EQ(line.find("Attempt to free NULL pointer"), std::string::npos) << line;
  }
  // The hooks go back before vdmemTerm, so whatever it logs no longer reaches g_errorLog.
  trSetMessageHooks(nullptr);
  vdmemTerm();
}

TEST(LzwExpander, HeaderOnlyStreamIsEmpty) {
  // Two magic bytes, then 0xC0 with the code width in the low bits: 0xC0 | 12 is 0xCC. No code
  // follows, which is a valid end and not a fault.
  Expanded r = expandWhole({0xF1, 0xD9, 0xCC});
  EXPECT_EQ(r.rc, RC_FINISHED);
  EXPECT_TRUE(r.out.empty());
}

TEST(LzwExpander, OneBytePerCallMatchesOneBlock) {
  for (const auto &[name, data] : corpus()) {
    // The second pass below takes at least one call per stream byte, so large inputs are passed
    // over.
    if (data.size() > 50000) continue;
    Bytes s = compressed(data);
    Expanded whole = expandWhole(s);
    EXPECT_EQ(whole.rc, RC_FINISHED) << name;
    EXPECT_TRUE(whole.out == data) << name;
    Expanded bytewise = expandAll(s, fixed(1), fixed(1u << 22));
    EXPECT_EQ(bytewise.rc, RC_FINISHED) << name;
    EXPECT_TRUE(bytewise.out == whole.out) << name;
  }
}

TEST(LzwExpander, HeaderSplitOverBlocksIsAccepted) {
  Bytes data = ascii("header split over blocks, header split over blocks");
  Bytes s = compressed(data);
  // With 1 the break falls between the magic bytes; with 2 it falls before the width byte, which
  // then arrives in one block with the first byte of code data.
  for (uint32_t first : {1u, 2u}) {
    bool firstCall = true;
    // Gives `first` once and 2 from then on. firstCall is captured by reference and made anew for
    // each round of the loop, so each stream starts with its own first block.
    Sizer sizes = [&] {
      uint32_t n = firstCall ? first : 1;
      if (!firstCall) n = 2;
      firstCall = false;
      return n;
    };
    Expanded r = expandAll(s, sizes, fixed(64));
    EXPECT_EQ(r.rc, RC_FINISHED);
    EXPECT_TRUE(r.out == data);
  }
}

TEST(LzwExpander, NarrowerStreamsAreReadByTwelveBitExpander) {
  Bytes data = corpus().back().second;
  for (int bits : {9, 10, 11}) {
    Bytes s = compressed(data, bits);
    ASSERT_EQ(s[2], uint8_t(0xC0 | bits));
    Expanded r = expandWhole(s, 12);
    EXPECT_EQ(r.rc, RC_FINISHED) << bits;
    EXPECT_TRUE(r.out == data) << bits;
  }
}

TEST(LzwExpander, HeaderFaultsGiveTheirCodes) {
  // The 9-bit code for 'A', low bits first. With data behind the header, a failure comes from the
  // header and not from a missing body.
  const Bytes body = Bytes{0x41, 0x00};
  struct Case {
    const char *what;
    Bytes header;
    int initBits;
    int rc;
  } cases[] = {
      {"first magic byte", {0xF2, 0xD9, 0xCC}, 12, RC_BAD_STREAM},
      {".Z magic", {0x1F, 0x9D, 0xCC}, 12, RC_BAD_STREAM},
      {"second magic byte", {0xF1, 0xD8, 0xCC}, 12, RC_BAD_STREAM},
      {"13-bit stream", {0xF1, 0xD9, 0xCD}, 12, RC_STREAM_TOO_WIDE},
      {"31-bit stream", {0xF1, 0xD9, 0xDF}, 12, RC_STREAM_TOO_WIDE},
      {"12-bit stream, 10-bit expander", {0xF1, 0xD9, 0xCC}, 10, RC_STREAM_TOO_WIDE},
      {"8-bit stream", {0xF1, 0xD9, 0xC8}, 12, RC_BAD_STREAM},
      {"0-bit stream", {0xF1, 0xD9, 0xC0}, 12, RC_BAD_STREAM},
      {"codes not in groups", {0xF1, 0xD9, 0x8C}, 12, RC_BAD_STREAM},
      {"header cut short", {0xF1, 0xD9}, 12, RC_BAD_STREAM},
  };
  // The low five bits of the third byte are the width: 0xCD is 13 and 0xDF is 31. A width above
  // the expander's own gives RC_STREAM_TOO_WIDE, one below 9 gives RC_BAD_STREAM. 0x8C has a good
  // width, 12, but lacks the 0x40 bit.
  for (const Case &k : cases) {
    Bytes s = k.header;
    // The two-byte header gets no body, since body bytes would be taken for its missing third
    // byte.
    if (s.size() == 3) s.insert(s.end(), body.begin(), body.end());
    for (uint32_t block : {1u, kBig}) {
      Expanded r = expandAll(s, fixed(block), fixed(100), k.initBits);
      EXPECT_EQ(r.rc, k.rc) << k.what;
      EXPECT_TRUE(r.out.empty()) << k.what;
      EXPECT_FALSE(r.wroteAfterError) << k.what;
    }
  }
}

// Streams that break the format: the expansion fails with the stream error,
// hands out at most the bytes before the fault, and nothing after it.
TEST(LzwExpander, CorruptStreamsFailAndWriteNothingMore) {
  struct Case {
    const char *what;
    std::vector<int> codes;
    const char *before;  // the good bytes before the fault
  } cases[] = {
      {"code beyond the next free code", {'A', 'B', 'C', 300, 'D'}, "ABC"},
      {"code two beyond the next free code", {'A', 'B', 260, 'C'}, "AB"},
      {"first code above 255", {300, 'A'}, ""},
      {"first code is the next free code", {257, 'A'}, ""},
      {"first code is the clear code", {256, 'A'}, ""},
      {"code above 255 after a clear", {'A', 'B', 256, 300}, "AB"},
      {"next free code right after a clear", {'A', 'B', 'C', 256, 257}, "ABC"},
      {"two clears in a row", {'A', 'B', 256, 256, 'C'}, "AB"},
  };
  // Code 256 clears the table and new strings are numbered from 257. The first code adds none, so
  // after 'A', 'B', 'C' the table holds 257 (AB) and 258 (BC). 259 may still come, as the string
  // about to be named; 300 may not. After a clear the next code must again be a plain byte.
  for (const Case &k : cases) {
    Bytes s = packCodes(k.codes);
    const Bytes good = ascii(k.before);
    for (uint32_t cap : {1u, 2u, 4096u}) {
      for (uint32_t block : {1u, kBig}) {
        Expanded r = expandAll(s, fixed(block), fixed(cap));
        EXPECT_EQ(r.rc, RC_BAD_STREAM) << k.what << " cap " << cap << " block " << block;
        // Fewer bytes than `before` are allowed, as output still held back at the fault may be
        // lost; what did come out must be a prefix of it.
        EXPECT_LE(r.out.size(), good.size()) << k.what;
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), good.begin())) << k.what;
        EXPECT_EQ(r.callsAfterError, 2) << k.what;
        EXPECT_FALSE(r.wroteAfterError) << k.what;
      }
    }
  }
}

TEST(LzwExpander, HandMadeStreamsOfValidCodesExpand) {
  struct Case {
    const char *what;
    std::vector<int> codes;
    const char *expect;
  } cases[] = {
      {"repeat of the string just named", {'A', 257}, "AAA"},
      {"table codes", {'A', 'B', 257, 259}, "ABABABA"},
      {"clear then a byte", {'A', 'B', 256, 'C', 'D', 257}, "ABCDCD"},
  };
  // In {'A', 257} the code 257 is not in the table yet: it stands for the previous string plus its
  // own first byte, AA. In the second case 257 is AB, 258 becomes BA, and 259 is again the string
  // being named, ABA, which makes A B AB ABA. In the third, 257 is named anew after the clear, as
  // CD.
  for (const Case &k : cases) {
    Expanded r = expandWhole(packCodes(k.codes));
    EXPECT_EQ(r.rc, RC_FINISHED) << k.what;
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), k.expect) << k.what;
  }
}

TEST(LzwExpander, OutOfSequenceCodeIsTracedUnderCompress) {
  Expanded r;
  std::string text = compressTraceOf([&] { r = expandWhole(packCodes({'A', 'B', 'C', 300})); });
  EXPECT_EQ(r.rc, RC_BAD_STREAM);
  // 300 is the fourth code, and 259 is the highest one valid after three plain bytes.
  EXPECT_NE(text.find("The 4th code was found to be out of sequence."), std::string::npos) << text;
  EXPECT_NE(text.find("The code (300) was greater than (259)"), std::string::npos) << text;
}

TEST(LzwExpander, InitAgainAfterAFailureExpandsTheNextObject) {
  LzwExpander *e = lzwNewExpander();
  uint8_t out[64];
  uint32_t len = 0;
  int status = 0;
  // A single 9-bit code fills two bytes, less than a full group of eight codes (nine bytes), so
  // the expander holds it until it is told that the data has ended.
  Bytes bad = packCodes({300});
  EXPECT_EQ(lzwExpandData(e, bad.data(), uint32_t(bad.size()), out, sizeof out, &len, &status),
            RC_BAD_STATE);  // not initialised yet
  ASSERT_EQ(e->init(e, 12), RC_OK);
  // The one short group is read at the end of the data.
  EXPECT_EQ(lzwExpandData(e, bad.data(), uint32_t(bad.size()), out, sizeof out, &len, &status),
            RC_OK);
  EXPECT_EQ(status, LZW_EXP_NEED_INPUT);
  // A null block of length 0 marks the end of the data. Only now is the held code read, and the
  // fault shows.
  EXPECT_EQ(lzwExpandData(e, nullptr, 0, out, sizeof out, &len, &status), RC_BAD_STREAM);
  EXPECT_EQ(status, 0);
  // init is called straight on the failed expander, with no term between; nothing of the bad
  // stream may carry over.
  ASSERT_EQ(e->init(e, 12), RC_OK);
  Bytes good = packCodes({'O', 'K'});
  ASSERT_EQ(lzwExpandData(e, good.data(), uint32_t(good.size()), out, sizeof out, &len, &status),
            RC_OK);
  EXPECT_EQ(status, LZW_EXP_NEED_INPUT);
  ASSERT_EQ(lzwExpandData(e, nullptr, 0, out, sizeof out, &len, &status), RC_OK);
  EXPECT_EQ(status, LZW_EXP_OUTPUT_READY);
  EXPECT_EQ(std::string(out, out + len), "OK");
  EXPECT_EQ(lzwExpandData(e, nullptr, 0, out, sizeof out, &len, &status), RC_FINISHED);
  // An output buffer of no bytes is refused.
  ASSERT_EQ(e->init(e, 12), RC_OK);
  EXPECT_EQ(lzwExpandData(e, good.data(), uint32_t(good.size()), out, 0, &len, &status),
            RC_INVALID_PARM);
  lzwFreeExpander(e);
}

TEST(LzwExpander, ExpandsCompressGoldenVectors) {
  for (const char *name : {"text", "ramp", "repeat", "one", "fill"}) {
    Bytes in = readFile(goldenDir() + "/" + name + ".in");
    Bytes z = readFile(goldenDir() + "/" + name + ".Z");
    // The code data of a .Z file is the same as in our streams; only the three header bytes
    // differ, so they are exchanged.
    Expanded r = expandWhole(withHeader(z, 0xF1, 0xD9, 0xCC));
    EXPECT_EQ(r.rc, RC_FINISHED) << name;
    EXPECT_TRUE(r.out == in) << name;
  }
}

// `compress` clears its table only when the ratio drops, so past the first
// fill its codes run on at 12 bits over a full table: that too must expand.
TEST(LzwExpander, ExpandsWhatCompressWrites) {
  for (const auto &[name, data] : corpus()) {
    if (data.empty()) continue;
    for (int bits : {10, 11, 12}) {
      int exitStatus = 0;
      Bytes z = runTool("compress", "-c -b " + std::to_string(bits), data, &exitStatus);
      // Stops at the first failure, so that a tool that cannot be run is not reported for every
      // input and width.
      if (HasFailure()) return;
      // compress exits with 2 when the output is not smaller than the input.
      EXPECT_TRUE(exitStatus == 0 || exitStatus == 2) << name << " bits " << bits;
      ASSERT_GE(z.size(), 3u) << name;
      // compress sets only the 0x80 bit beside the width, for example 0x8C for 12 bits; the header
      // put in its place below adds 0x40, giving 0xCC.
      EXPECT_EQ(z[2], uint8_t(0x80 | bits)) << name;
      // Seeded with the width, so a failing run can be repeated with the same block sizes.
      std::mt19937 rng(bits);
      Expanded r = expandAll(withHeader(z, 0xF1, 0xD9, uint8_t(0xC0 | bits)),
                             uniform(rng, 1, 9000), uniform(rng, 1, 9000));
      EXPECT_EQ(r.rc, RC_FINISHED) << name << " bits " << bits;
      EXPECT_TRUE(r.out == data) << name << " bits " << bits;
    }
  }
}

}  // namespace
