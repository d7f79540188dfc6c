// Repository writer and recording NLS set-up for the message-layer tests.

#include "nls_support.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace nltest {

namespace {

// The callbacks are plain functions without a context argument, so what they record lives here.
// Entry i of both vectors belongs to the same message.
std::vector<std::string> g_output;
std::vector<int> g_severities;

// A callback is given the text alone, so the severity is fixed in each instantiation; kRecorders
// must list them in order of severity.
template <int Sev>
void record(const char *text) {
  g_output.push_back(text);
  g_severities.push_back(Sev);
}

const NlsOutputFn kRecorders[NL_SEV_COUNT] = {record<0>, record<1>, record<2>,
                                              record<3>, record<4>, record<5>,
                                              record<6>, record<7>, record<8>};

} // namespace

RepoBuilder::RepoBuilder() : header_(NL_HEADER_SIZE, '\0') {
  header_.replace(0, 4, reinterpret_cast<const char *>(NL_MARK), 4);
  setDefaults(1, 1, 1);
}

void RepoBuilder::setDefaults(int date, int time, int number) {
  header_[NL_DATEFMT_OFFSET] = static_cast<char>(date);
  header_[NL_TIMEFMT_OFFSET] = static_cast<char>(time);
  header_[NL_NUMFMT_OFFSET] = static_cast<char>(number);
}

// The mark needs at least four characters: a shorter one would shorten header_ and shift the
// default-format bytes behind it.
void RepoBuilder::setMark(const std::string &mark) { header_.replace(0, 4, mark.substr(0, 4)); }

// The highest number seen sets the length of the index in bytes(). Records from 0x10000 up are
// reserved for the placeholders of add().
void RepoBuilder::setIndex(unsigned number, unsigned record) {
  index_[number] = record;
  if (number > maxNumber_) maxNumber_ = number;
}

unsigned RepoBuilder::add(unsigned number, const std::vector<Segment> &segments) {
  std::string body;
  for (const auto &s : segments) {
    // Length, response length, severity and the more flag share one 16-bit header. Only the text
    // length is masked, so an overlong response would spill into the neighbouring bits.
    unsigned hdr = static_cast<unsigned>(s.text.size() & NL_SEG_LEN_MASK) |
                   static_cast<unsigned>(s.response.size()) << NL_SEG_RESP_SHIFT |
                   static_cast<unsigned>(s.severity) << NL_SEG_SEV_SHIFT |
                   (s.more ? NL_SEG_MORE : 0u);
    body += static_cast<char>(hdr & 0xFF);
    body += static_cast<char>(hdr >> 8);
    body += s.response;
    body += s.text;
  }
  body.resize((body.size() + NL_RECORD_SIZE - 1) / NL_RECORD_SIZE * NL_RECORD_SIZE, '\0');
  records_.push_back(body);
  // Record numbers are resolved when the file is written; remember the
  // position in the list for now.
  setIndex(number, 0x10000u + static_cast<unsigned>(records_.size() - 1));
  return static_cast<unsigned>(records_.size() - 1);
}

unsigned RepoBuilder::addText(unsigned number, int severity, const std::string &text,
                              const std::string &response) {
  std::vector<Segment> segs;
  size_t pos = 0;
  // The body runs once even for empty text, giving one empty segment. A text of 600 bytes becomes
  // segments of 511 and 89; only the last carries the response and lacks the more flag.
  do {
    size_t len = std::min<size_t>(511, text.size() - pos);
    bool last = pos + len == text.size();
    segs.push_back({severity, last ? response : "", text.substr(pos, len), !last});
    pos += len;
  } while (pos < text.size());
  return add(number, segs);
}

std::string RepoBuilder::bytes() const {
  size_t indexEnd = NL_INDEX_BASE + 2 * (static_cast<size_t>(maxNumber_) + 1);
  // Record numbers start at 1. If header and index end at byte 130, with 64-byte records, (130 +
  // 63) / 64 + 1 = 4, and the padding to 192 bytes puts the first body at record 4.
  size_t firstRecord = (std::max(indexEnd, NL_HEADER_SIZE) + NL_RECORD_SIZE - 1) / NL_RECORD_SIZE + 1;
  std::string out = header_;
  out.resize((firstRecord - 1) * NL_RECORD_SIZE, '\0');
  std::vector<unsigned> recordOf;
  for (const auto &body : records_) {
    recordOf.push_back(static_cast<unsigned>(out.size() / NL_RECORD_SIZE + 1));
    out += body;
  }
  for (const auto &[number, rec] : index_) {
    // Placeholders lie above any 16-bit record number, which tells them from entries set by hand;
    // those are written as given.
    unsigned r = rec >= 0x10000u ? recordOf[rec - 0x10000u] : rec;
    size_t at = NL_INDEX_BASE + 2 * number;
    out[at] = static_cast<char>(r & 0xFF);
    out[at + 1] = static_cast<char>(r >> 8);
  }
  return out;
}

void RepoBuilder::write(const std::string &path) const {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  std::string b = bytes();
  o.write(b.data(), static_cast<std::streamsize>(b.size()));
}

std::string plain(const std::string &format) {
  std::string t = "\x01" + format;
  t += '\0';
  return t;
}

std::string structured(const std::vector<int> &order, const std::vector<Desc> &descs,
                       const std::vector<std::string> &pieces) {
  std::string t(1, '\0');
  t += static_cast<char>(order.size());
  for (int k : order) t += static_cast<char>(k);
  for (const auto &d : descs) {
    t += static_cast<char>(d.count);
    t += static_cast<char>(d.type);
    t += d.conv;
    t += '\0';
  }
  for (const auto &p : pieces) {
    t += p;
    t += '\0';
  }
  return t;
}

ScopedNls::ScopedNls() {
  // Cleared before nlGlobalInit() so that texts from the set-up itself are kept and those of an
  // earlier test are not.
  g_output.clear();
  g_severities.clear();
  nlGlobalInit(kRecorders);
}

ScopedNls::~ScopedNls() {
  NLTerm();
  nlSetLogSettings(nullptr);
  nlGlobalTerm();
}

std::vector<std::string> &ScopedNls::output() { return g_output; }
std::vector<int> &ScopedNls::severities() { return g_severities; }

std::string builtRepository() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/vdcameng.txt";
}

} // namespace nltest
