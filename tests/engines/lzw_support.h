// Helpers for the LZW tests: drivers that run the compressor and the expander
// over blocks and buffers of chosen sizes, a test corpus, an independent
// writer and reader of raw code sequences for hand-made streams, and a runner
// for the outside `compress` and `gzip` programs.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lzwtest {

using Bytes = std::vector<uint8_t>;
// Gives the size of the next input block or output buffer.
using Sizer = std::function<uint32_t()>;

Sizer fixed(uint32_t n);
// Uniform in [lo, hi], from the given generator (kept alive by the caller).
Sizer uniform(std::mt19937 &rng, uint32_t lo, uint32_t hi);

// The compressor over data; fails the test on any result other than 0 and
// the final 121.
Bytes compressAll(const Bytes &data, const Sizer &inSize, const Sizer &outSize, int maxBits = 12);

struct Expanded {
  int rc = 0;                  // 121 when the stream ended, else the error
  Bytes out;                   // every byte handed over with status 3
  int callsAfterError = 0;     // calls made after the error, all refused
  bool wroteAfterError = false;
};
// The expander over a stream; on an error it calls twice more to see the
// error stay and nothing be written.
Expanded expandAll(const Bytes &stream, const Sizer &inSize, const Sizer &outSize,
                   int initBits = 12);

// Named inputs: empty, one byte, text, binary, random, highly repetitive, and
// text long enough to fill the code table many times.
std::vector<std::pair<std::string, Bytes>> corpus();

// A stream of the given codes, written as our format lays them out (groups,
// widths growing with the table the codes imply, clear code 256).
Bytes packCodes(const std::vector<int> &codes, int maxWidth = 12, uint8_t flags = 0xC0);

// The codes of a grouped stream with their bit positions from the start of
// the stream.
struct CodeAt {
  int code;
  size_t bit;
  int width;
};
std::vector<CodeAt> readCodes(const Bytes &stream);

// What the COMPRESS trace category writes while run() runs (the trace goes
// to a temporary file, and is reset afterwards).
std::string compressTraceOf(const std::function<void()> &run);

// The stream with its first three bytes replaced.
Bytes withHeader(Bytes stream, uint8_t b0, uint8_t b1, uint8_t b2);

Bytes readFile(const std::string &path);
// tests/engines/golden in the source tree.
std::string goldenDir();

// Runs `program args < input > output` in a temporary folder; the program's
// standard output, and its exit status in *exitStatus. Fails the test (and
// returns nothing) when the program is not installed.
Bytes runTool(const std::string &program, const std::string &args, const Bytes &input,
              int *exitStatus);

}  // namespace lzwtest
