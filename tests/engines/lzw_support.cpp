// Drivers, corpus, raw code writer and reader, and the outside-tool runner of
// the LZW tests.

#include "lzw_support.h"

#include "lzwcompressor.h"
#include "lzwexpander.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace lzwtest {

Sizer fixed(uint32_t n) {
  return [n] { return n; };
}

Sizer uniform(std::mt19937 &rng, uint32_t lo, uint32_t hi) {
  return [&rng, lo, hi] { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
}

// Plays the caller's side of the compressor: it offers a block and a buffer, and the returned
// status tells which of the two to renew. Input and output sizes are chosen independently, so a
// block may end in the middle of an output buffer and the other way round.
Bytes compressAll(const Bytes &data, const Sizer &inSize, const Sizer &outSize, int maxBits) {
  Bytes result;
  LzwCompressor *c = lzwNewCompressor();
  if (!c || c->init(c, maxBits) != RC_OK) {
    ADD_FAILURE() << "no compressor";
    lzwFreeCompressor(c);
    return result;
  }
  size_t pos = 0;
  uint32_t blockLen = std::min<size_t>(inSize(), data.size());
  Bytes buf(outSize());
  // Every call makes progress: bound the calls so a stuck machine fails.
  const size_t callLimit = 4 * data.size() + 1000;
  for (size_t calls = 0;; calls++) {
    if (calls > callLimit) {
      ADD_FAILURE() << "compressor makes no progress";
      break;
    }
    uint32_t len = 0;
    int status = 0;
    int rc = c->compress(c, data.data() + pos, blockLen, buf.data(), uint32_t(buf.size()), &len,
                         &status);
    if (rc == RC_FINISHED) {
      EXPECT_EQ(status, LZW_DONE);
      break;
    }
    if (rc != RC_OK) {
      ADD_FAILURE() << "compressor rc " << rc;
      break;
    }
    if (status == LZW_OUTPUT_READY) {
      EXPECT_LE(len, buf.size());
      result.insert(result.end(), buf.begin(), buf.begin() + len);
      // The same block is offered again after this, since only the output was used up. The new
      // buffer is filled with 0xEE, so bytes counted in len but not written stand out in the
      // result.
      buf.assign(outSize(), 0xEE);
    } else if (status == LZW_NEED_INPUT) {
      pos += blockLen;
      // Once all data is handed over, the block length becomes 0, which tells the compressor that
      // the input has ended. Empty data starts out with a length of 0.
      blockLen = std::min<size_t>(inSize(), data.size() - pos);
    } else {
      ADD_FAILURE() << "compressor status " << status;
      break;
    }
  }
  lzwFreeCompressor(c);
  return result;
}

// Same exchange as in compressAll, with the stream as input. The result code is kept in the result
// instead of failing the test, so that damaged streams can be tried; only a lack of progress or an
// unknown status fails here.
Expanded expandAll(const Bytes &stream, const Sizer &inSize, const Sizer &outSize, int initBits) {
  Expanded r;
  LzwExpander *e = lzwNewExpander();
  if (!e || e->init(e, initBits) != RC_OK) {
    ADD_FAILURE() << "no expander";
    lzwFreeExpander(e);
    r.rc = -1;
    return r;
  }
  size_t pos = 0;
  uint32_t blockLen = std::min<size_t>(inSize(), stream.size());
  Bytes buf(outSize());
  // A stream byte stands for at most a few thousand output bytes.
  const size_t callLimit = (stream.size() + 1) * 4096 + 1000;
  for (size_t calls = 0;; calls++) {
    if (calls > callLimit) {
      ADD_FAILURE() << "expander makes no progress";
      r.rc = -1;
      break;
    }
    uint32_t len = 0;
    int status = 0;
    int rc = e->expand(e, stream.data() + pos, blockLen, buf.data(), uint32_t(buf.size()), &len,
                       &status);
    if (rc == RC_FINISHED) {
      EXPECT_EQ(status, LZW_EXP_DONE);
      r.rc = rc;
      break;
    }
    if (rc != RC_OK) {
      r.rc = rc;
      // The error stays, and nothing more comes out of the stream.
      for (int i = 0; i < 2; i++) {
        // Cleared before each repeated call, so that a length other than 0 must come from that
        // call.
        len = 0;
        int again = e->expand(e, stream.data() + pos, blockLen, buf.data(),
                              uint32_t(buf.size()), &len, &status);
        EXPECT_EQ(again, rc);
        r.callsAfterError++;
        if (len != 0) r.wroteAfterError = true;
      }
      break;
    }
    if (status == LZW_EXP_OUTPUT_READY) {
      EXPECT_LE(len, buf.size());
      r.out.insert(r.out.end(), buf.begin(), buf.begin() + len);
      buf.assign(outSize(), 0xEE);
    } else if (status == LZW_EXP_NEED_INPUT) {
      pos += blockLen;
      blockLen = std::min<size_t>(inSize(), stream.size() - pos);
    } else {
      ADD_FAILURE() << "expander status " << status;
      r.rc = -1;
      break;
    }
  }
  lzwFreeExpander(e);
  return r;
}

namespace {

// Words are drawn from a small list by a seeded generator, so repeats are frequent and a given
// seed yields the same text on each run.
Bytes textOf(size_t size, uint32_t seed) {
  static const char *const words[] = {
      "backup", "restore", "server", "client", "object", "file", "space", "the", "a", "of",
      "compression", "transaction", "verb", "policy", "archive", "node", "incremental",
      "directory", "volume", "retrieve", "and", "to", "is", "with", "data", "stream"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> punct(0, 11);
  std::string s;
  while (s.size() < size) {
    s += words[pick(rng)];
    int p = punct(rng);
    // One draw in twelve ends a sentence, one sets a comma, and the other ten leave a plain space.
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  // The last word may overshoot the size, so it is cut to give exactly the length asked for.
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes binaryOf(size_t size) {
  // Records of little-endian counters, ramps and small fields, as in a
  // database or an executable.
  Bytes b;
  // Each round adds eight bytes. For i = 1 the product is 40503, or 0x9E37, so the record is 37 9E
  // 00 00 01 00 00 01.
  for (uint32_t i = 0; b.size() < size; i++) {
    for (int k = 0; k < 4; k++) b.push_back(uint8_t((i * 40503u) >> (8 * k)));
    b.push_back(uint8_t(i & 0x0F));
    b.push_back(0);
    b.push_back(uint8_t(i % 7 == 0 ? 0xFF : 0));
    b.push_back(uint8_t(i));
  }
  b.resize(size);
  return b;
}

Bytes randomOf(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto &x : b) x = uint8_t(rng());
  return b;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> corpus() {
  Bytes pattern;
  for (int i = 0; i < 60000; i++) pattern.push_back("abcabd"[i % 6]);
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0xFF, 0x00}},
      {"text", textOf(20000, 1)},
      {"binary", binaryOf(40000)},
      {"random", randomOf(30000, 2)},
      {"one repeated byte", Bytes(100000, 'a')},
      {"short pattern", pattern},
      {"many table fills", textOf(400000, 3)},
  };
}

// Follows the table a reader would build, without storing any entries: nextFree alone decides when
// codes get wider. Eight codes form a group, which takes as many bytes as a code has bits, so
// 9-bit codes come in groups of 9 bytes.
Bytes packCodes(const std::vector<int> &codes, int maxWidth, uint8_t flags) {
  Bytes out = {0xF1, 0xD9, uint8_t(flags | maxWidth)};
  int width = 9;
  long maxCode = 511;
  long nextFree = 257;
  const long limit = 1L << maxWidth;
  bool first = true;
  bool newGroup = false;
  Bytes group(16, 0);
  size_t bits = 0;
  auto flush = [&](size_t n) {
    out.insert(out.end(), group.begin(), group.begin() + n);
    std::fill(group.begin(), group.end(), 0);
    bits = 0;
  };
  for (int code : codes) {
    // The reader's rules: a clear or a wider code starts a new group, and the
    // group before is written whole.
    if (newGroup || nextFree > maxCode) {
      // Must run before width changes, as the old group is padded to its own width: a clear as the
      // third 9-bit code uses 27 bits, yet 9 bytes are written.
      if (bits > 0) flush(size_t(width));
      if (newGroup) {
        width = 9;
        maxCode = 511;
      } else {
        width++;
        // At the widest size maxCode equals limit, and nextFree stops at limit, so the test above
        // cannot widen the codes again. With 12 bits both end at 4096.
        maxCode = width == maxWidth ? limit : (1L << width) - 1;
      }
      newGroup = false;
    }
    for (int k = 0; k < width; k++)
      if (code >> k & 1) group[(bits + k) / 8] |= uint8_t(1 << ((bits + k) % 8));
    bits += size_t(width);
    if (bits == size_t(width) * 8) flush(size_t(width));
    if (code == 256) {
      nextFree = 257;
      first = true;
      // The new group is put off until another code follows, so a clear at the very end leaves no
      // padding behind it.
      newGroup = true;
    } else if (first) {
      first = false;
    } else if (nextFree < limit) {
      nextFree++;
    }
  }
  // The last group is not padded to full width, only to a whole byte: a single 9-bit code takes 2
  // bytes.
  if (bits > 0) flush((bits + 7) / 8);
  return out;
}

// Mirrors packCodes: the width and table rules must stay the same in both, or the reader loses its
// place at the first change of width.
std::vector<CodeAt> readCodes(const Bytes &stream) {
  std::vector<CodeAt> codes;
  if (stream.size() < 3) return codes;
  const int maxWidth = stream[2] & 0x1F;
  const long limit = 1L << maxWidth;
  int width = 9;
  long maxCode = 511;
  long nextFree = 257;
  bool first = true;
  bool cleared = false;
  size_t groupStart = 3;
  size_t groupWidth = 9;
  size_t bit = groupStart * 8;
  auto nextGroup = [&] {
    // Steps over the old group by its own width, padding included, before taking on the new one.
    // This is why groupWidth is kept apart from width, which has already changed by then.
    groupStart += groupWidth;
    groupWidth = size_t(width);
    bit = groupStart * 8;
  };
  for (;;) {
    if (cleared || nextFree > maxCode) {
      if (cleared) {
        width = 9;
        maxCode = 511;
      } else {
        width++;
        maxCode = width == maxWidth ? limit : (1L << width) - 1;
      }
      cleared = false;
      nextGroup();
    } else if (bit + size_t(width) > (groupStart + groupWidth) * 8) {
      nextGroup();
    }
    // The last byte holds at most 7 bits of padding, fewer than the narrowest code, so padding is
    // not taken for a code.
    if (bit + size_t(width) > stream.size() * 8) break;
    int code = 0;
    for (int k = 0; k < width; k++)
      if (stream[(bit + k) / 8] >> ((bit + k) % 8) & 1) code |= 1 << k;
    codes.push_back({code, bit, width});
    bit += size_t(width);
    if (code == 256) {
      nextFree = 257;
      first = true;
      cleared = true;
    } else if (first) {
      first = false;
    } else if (nextFree < limit) {
      nextFree++;
    }
  }
  return codes;
}

std::string compressTraceOf(const std::function<void()> &run) {
  vldtest::TempDir dir;
  if (trInit() != 0) {
    ADD_FAILURE() << "no trace";
    return {};
  }
  // Starts from a reset trace, so that flags set by an earlier test do not add lines to the text.
  trReset();
  std::string path = dir.file("trace.txt");
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  trSetFile(f);
  EXPECT_EQ(0, trSetTraceFlags("COMPRESS"));
  trEnable();
  run();
  std::fflush(f);
  // The trace lets go of the file before it is closed, so nothing can be written to a closed
  // stream.
  trSetFile(nullptr);
  std::fclose(f);
  trReset();
  Bytes text = readFile(path);
  return std::string(text.begin(), text.end());
}

Bytes withHeader(Bytes stream, uint8_t b0, uint8_t b1, uint8_t b2) {
  if (stream.size() >= 3) {
    stream[0] = b0;
    stream[1] = b1;
    stream[2] = b2;
  }
  return stream;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string goldenDir() {
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/engines/golden";
}

Bytes runTool(const std::string &program, const std::string &args, const Bytes &input,
              int *exitStatus) {
  *exitStatus = -1;
  if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "'" << program
                  << "' is not installed: scripts/deps installs it (Debian packages ncompress "
                     "and gzip); this interoperability test cannot run without it";
    return {};
  }
  vldtest::TempDir dir;
  {
    // The inner block closes the file, and so flushes it, before the program reads it.
    std::ofstream f(dir.file("in"), std::ios::binary);
    f.write(reinterpret_cast<const char *>(input.data()), std::streamsize(input.size()));
  }
  // args goes to the shell unquoted, so it may hold several options. Standard error goes to its
  // own file and stays out of the returned bytes.
  std::string cmd = program + " " + args + " < '" + dir.file("in") + "' > '" + dir.file("out") +
                    "' 2> '" + dir.file("err") + "'";
  int st = std::system(cmd.c_str());
  *exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return readFile(dir.file("out"));
}

}  // namespace lzwtest
