// The compressor: the stream it writes, byte by byte, for the edge cases;
// the same stream whatever the buffer sizes; the same codes as `compress -b 12`
// until the table first fills; and `gzip -dc` reading it as a .Z file.

#include "lzw_support.h"
#include "lzwcompressor.h"
#include "lzwstream.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lzwtest;

namespace {

Bytes oneShot(const Bytes &data, int maxBits = 12) {
  return compressAll(data, fixed(1u << 30), fixed(1u << 20), maxBits);
}

TEST(LzwCompressor, EmptyInputGivesNoBytesAtAll) {
  LzwCompressor *c = lzwNewCompressor();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->init(c, 12), RC_OK);
  uint8_t out[16];
  uint32_t len = 99;
  int status = 0;
  EXPECT_EQ(cmCompressData(c, nullptr, 0, out, sizeof out, &len, &status), RC_FINISHED);
  EXPECT_EQ(status, LZW_DONE);
  EXPECT_EQ(len, 0u);
  // Finished stays finished.
  EXPECT_EQ(cmCompressData(c, nullptr, 0, out, sizeof out, &len, &status), RC_FINISHED);
  lzwFreeCompressor(c);
}

TEST(LzwCompressor, SingleByteIsHeaderAndOneNineBitCode) {
  EXPECT_EQ(oneShot({0x41}), (Bytes{0xF1, 0xD9, 0xCC, 0x41, 0x00}));
  EXPECT_EQ(oneShot({0xFF}), (Bytes{0xF1, 0xD9, 0xCC, 0xFF, 0x00}));
}

TEST(LzwCompressor, HeaderCarriesClampedMaximumWidth) {
  struct Case {
    int maxBits;
    uint8_t flags;
  } cases[] = {{1, 0xC9}, {9, 0xC9}, {10, 0xCA}, {11, 0xCB}, {12, 0xCC}, {16, 0xCC}};
  for (const auto &k : cases) {
    Bytes s = oneShot({1, 2, 3}, k.maxBits);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[2], k.flags) << "maxBits " << k.maxBits;
  }
}

TEST(LzwCompressor, FullTableIsFollowedByClearAndNineBitCodeInNewGroup) {
  Bytes data = corpus().back().second;  // fills the table many times
  Bytes s = oneShot(data);
  std::vector<CodeAt> codes = readCodes(s);
  size_t clears = 0;
  for (size_t i = 0; i + 1 < codes.size(); i++) {
    if (codes[i].code != kLzwClearCode) continue;
    clears++;
    EXPECT_EQ(codes[i].width, 12);
    const CodeAt &next = codes[i + 1];
    EXPECT_EQ(next.width, 9);
    EXPECT_LT(next.code, 256);
    // The clear's group was written whole: the next code starts a group,
    // on a byte, less than a group of 12-bit codes after the clear.
    EXPECT_EQ(next.bit % 8, 0u);
    EXPECT_LT(next.bit - (codes[i].bit + 12), 12u * 8) << "clear #" << clears;
  }
  EXPECT_GT(clears, 5u);
  // Between two clears the table is used to its end: exactly 4096 - 257
  // codes get a table entry, one per code after the first.
  size_t sinceClear = 0;
  for (const CodeAt &c : codes) {
    if (c.code == kLzwClearCode) {
      EXPECT_EQ(sinceClear, size_t(4096 - 257 + 1));
      sinceClear = 0;
    } else {
      sinceClear++;
    }
  }
}

TEST(LzwCompressor, AnyOutputBufferFromTwelveBytesGivesTheSameStream) {
  for (const auto &[name, data] : corpus()) {
    if (data.size() > 50000) continue;
    Bytes whole = oneShot(data);
    for (uint32_t cap : {12u, 13u, 17u, 23u, 24u, 25u, 100u, 4096u}) {
      EXPECT_EQ(compressAll(data, fixed(1u << 30), fixed(cap)), whole) << name << " cap " << cap;
    }
    std::mt19937 rng(7);
    EXPECT_EQ(compressAll(data, uniform(rng, 1, 300), uniform(rng, 12, 40)), whole) << name;
  }
}

TEST(LzwCompressor, OutputBufferBelowOneGroupIsRefused) {
  LzwCompressor *c = lzwNewCompressor();
  ASSERT_EQ(c->init(c, 12), RC_OK);
  uint8_t in[4] = {1, 2, 3, 4}, out[16];
  uint32_t len = 0;
  int status = 0;
  EXPECT_EQ(cmCompressData(c, in, 4, out, 11, &len, &status), RC_INVALID_PARM);
  // Nothing was taken: a proper buffer starts the stream as usual.
  EXPECT_EQ(cmCompressData(c, in, 4, out, 12, &len, &status), RC_OK);
  EXPECT_EQ(status, LZW_NEED_INPUT);
  lzwFreeCompressor(c);
}

TEST(LzwCompressor, CallsOutsideInitAreAnInvalidState) {
  std::string text = compressTraceOf([] {
    LzwCompressor *c = lzwNewCompressor();
    uint8_t in[1] = {1}, out[16];
    uint32_t len = 0;
    int status = 0;
    EXPECT_EQ(cmCompressData(c, in, 1, out, sizeof out, &len, &status), RC_BAD_STATE);
    ASSERT_EQ(c->init(c, 12), RC_OK);
    c->term(c);
    EXPECT_EQ(cmCompressData(c, in, 1, out, sizeof out, &len, &status), RC_BAD_STATE);
    // init after term brings the table back.
    ASSERT_EQ(c->init(c, 12), RC_OK);
    EXPECT_EQ(cmCompressData(c, in, 1, out, sizeof out, &len, &status), RC_OK);
    lzwFreeCompressor(c);
  });
  EXPECT_NE(text.find("cmCompressData: Invalid compress state: compressState = 0"),
            std::string::npos)
      << text;
}

TEST(LzwCompressor, InitAgainStartsAFreshIdenticalStream) {
  Bytes data = corpus()[3].second;
  LzwCompressor *c = lzwNewCompressor();
  Bytes first, second;
  for (Bytes *into : {&first, &second}) {
    ASSERT_EQ(c->init(c, 12), RC_OK);
    Bytes buf(1 << 16);
    uint32_t len = 0;
    int status = 0;
    ASSERT_EQ(cmCompressData(c, data.data(), uint32_t(data.size()), buf.data(),
                             uint32_t(buf.size()), &len, &status),
              RC_OK);
    ASSERT_EQ(status, LZW_NEED_INPUT);
    ASSERT_EQ(cmCompressData(c, nullptr, 0, buf.data(), uint32_t(buf.size()), &len, &status),
              RC_OK);
    ASSERT_EQ(status, LZW_OUTPUT_READY);
    into->assign(buf.begin(), buf.begin() + len);
    EXPECT_EQ(cmCompressData(c, nullptr, 0, buf.data(), uint32_t(buf.size()), &len, &status),
              RC_FINISHED);
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, oneShot(data));
  lzwFreeCompressor(c);
}

// The codes of a plain LZW encoder: the strings the table must hold,
// whatever the compressor keeps them in. The table is a flat array indexed
// by (prefix code, next byte); an entry counts only when it carries the
// number of the current table, so that a clear starts a new number instead
// of emptying the array. The table is cleared, with a clear code, at the
// miss that finds it full.
std::vector<int> plainLzwCodes(const Bytes &data, int maxBits) {
  std::vector<int> codes;
  if (data.empty()) return codes;
  const size_t slots = (size_t(1) << maxBits) * 256;
  std::vector<int> code(slots), tableOf(slots, 0);
  int table = 1;
  int nextFree = kLzwFirstFree;
  int prefix = data[0];
  for (size_t i = 1; i < data.size(); i++) {
    const size_t slot = size_t(prefix) * 256 + data[i];
    if (tableOf[slot] == table) {
      prefix = code[slot];
      continue;
    }
    codes.push_back(prefix);
    if (nextFree < (1 << maxBits)) {
      tableOf[slot] = table;
      code[slot] = nextFree++;
    } else {
      ++table;
      nextFree = kLzwFirstFree;
      codes.push_back(kLzwClearCode);
    }
    prefix = data[i];
  }
  codes.push_back(prefix);
  return codes;
}

// Inputs that stress the string table: long runs and slowly growing
// strings (consecutive codes under one byte), every pair of bytes, and
// a mix of them with random stretches, so the table sees crowded and
// sparse fills between its clears.
std::vector<std::pair<std::string, Bytes>> tableCorpus() {
  std::vector<std::pair<std::string, Bytes>> inputs = corpus();
  Bytes pairs;
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++) pairs.insert(pairs.end(), {uint8_t(a), uint8_t(b)});
  inputs.emplace_back("every pair of bytes", pairs);
  std::mt19937 rng(11);
  Bytes mixed;
  while (mixed.size() < 600000) {
    size_t n = 1 + rng() % 20000;
    switch (rng() % 4) {
      case 0: mixed.insert(mixed.end(), n, uint8_t(rng())); break;
      case 1: for (size_t k = 0; k < n; k++) mixed.push_back(uint8_t(rng())); break;
      case 2: for (size_t k = 0; k < n; k++) mixed.push_back(uint8_t("ab\0"[k % 3])); break;
      default: for (size_t k = 0; k < n; k++) mixed.push_back(uint8_t('a' + rng() % 4)); break;
    }
  }
  inputs.emplace_back("mixed stretches", mixed);
  return inputs;
}

// The stream holds exactly the codes of the plain encoder, laid out in
// groups, at every width, with large buffers (where the compressor packs
// many codes at once) and small ones (where it packs code by code).
TEST(LzwCompressor, WritesTheCodesOfAPlainEncoder) {
  std::mt19937 rng(5);
  for (const auto &[name, data] : tableCorpus()) {
    if (data.empty()) continue;
    for (int bits : {9, 10, 11, 12}) {
      Bytes expected = packCodes(plainLzwCodes(data, bits), bits);
      EXPECT_EQ(oneShot(data, bits), expected) << name << " bits " << bits;
      EXPECT_EQ(compressAll(data, uniform(rng, 1, 100000), uniform(rng, 12, 300), bits), expected)
          << name << " bits " << bits << ", small buffers";
      if (HasFailure()) return;
    }
  }
}

// Golden vectors made once with `compress -b 12` (ncompress 4.2.4.6): the
// same bytes after the header. compress clears the table only when the ratio
// drops, we clear as soon as it is full: the streams agree up to our first
// clear code.
TEST(LzwCompressor, MatchesCompressGoldenVectorsUpToFirstTableFill) {
  for (const char *name : {"text", "ramp", "repeat", "one", "fill"}) {
    Bytes in = readFile(goldenDir() + "/" + name + ".in");
    Bytes golden = readFile(goldenDir() + "/" + name + ".Z");
    ASSERT_FALSE(in.empty()) << name;
    ASSERT_GE(golden.size(), 3u) << name;
    EXPECT_EQ(Bytes(golden.begin(), golden.begin() + 3), (Bytes{0x1F, 0x9D, 0x8C})) << name;
    Bytes ours = oneShot(in);
    size_t agreeTo = ours.size();
    for (const CodeAt &c : readCodes(ours)) {
      if (c.code == kLzwClearCode) {
        agreeTo = c.bit / 8;
        break;
      }
    }
    if (std::string(name) == "fill") {
      ASSERT_LT(agreeTo, ours.size()) << "the fill vector must fill the table";
      EXPECT_GT(agreeTo, 4000u);
    } else {
      EXPECT_EQ(ours.size(), golden.size()) << name;
    }
    ASSERT_LE(agreeTo, golden.size()) << name;
    EXPECT_EQ(Bytes(ours.begin() + 3, ours.begin() + agreeTo),
              Bytes(golden.begin() + 3, golden.begin() + agreeTo))
        << name;
  }
}

// Our stream with the .Z header (and its reserved group flag cleared) is a
// .Z file that gzip expands to the original.
TEST(LzwCompressor, GzipExpandsOurStreamAsDotZFile) {
  for (const auto &[name, data] : corpus()) {
    if (data.empty()) continue;  // we write no header for it; .Z needs one
    for (int bits : {9, 10, 11, 12}) {
      Bytes s = oneShot(data, bits);
      int exitStatus = 0;
      Bytes out = runTool("gzip", "-dc", withHeader(s, 0x1F, 0x9D, uint8_t(0x80 | bits)),
                          &exitStatus);
      EXPECT_EQ(exitStatus, 0) << name << " bits " << bits;
      EXPECT_TRUE(out == data) << name << " bits " << bits << ": " << out.size() << " of "
                               << data.size() << " bytes";
      if (HasFailure()) return;
    }
  }
}

}  // namespace
