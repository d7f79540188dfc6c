// Help-file compiler: turns the help source (topics of text lines) into the
// binary help file the console client reads: a 6-byte header (index entries
// with the header, topic records, line length), the index, one 60-byte
// record per topic and the text as fixed-width lines, numbers big-endian.
//
// Source format: "#" starts a comment line; "width N" sets the line length
// (once, before the first topic); "topic KIND TITLE" starts a topic (kind 1
// is listed in the menu); every other line is a line of the current topic.
//
// A window's help file answers help contexts: "index contexts" (before the
// first topic) keys its index by context instead of by topic record. Each
// topic then answers its kind and the contexts its "contexts N N ..." lines
// list (right after the topic line, before its text; decimal or 0x hex, of
// which the low 16 bits count), so that one topic serves every field of a
// window. Such index entries carry 1 in their first word (0 in an index by
// record, whose key is the record number). A context answered by two
// topics is refused.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 6, kIndexEntrySize = 6, kRecordSize = 60, kTitleSize = 48;

struct Topic {
  unsigned kind;
  std::string title;
  std::vector<std::string> lines;
  std::vector<unsigned> contexts;  // besides its kind, in an index by context
};

void put16(std::string &out, unsigned v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void put32(std::string &out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

int fail(const std::string &why, int line) {
  std::cerr << "hlpcomp: line " << line << ": " << why << "\n";
  return 1;
}

// The help contexts of a "contexts" line, or false when a word is not a
// number.
bool readContexts(const std::string &words, std::vector<unsigned> &out) {
  std::istringstream in(words);
  for (std::string word; in >> word;) {
    size_t used = 0;
    unsigned long value = 0;
    try {
      value = std::stoul(word, &used, 0);
    } catch (const std::exception &) {
      return false;
    }
    if (used != word.size() || value > 0xFFFFFFFFul) return false;
    out.push_back(static_cast<unsigned>(value & 0xFFFFu));
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: hlpcomp SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1], 0);
  size_t width = 0;
  bool byContext = false;
  std::vector<Topic> topics;
  std::map<unsigned, int> answeredAt;  // context -> the line of the topic that answers it
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty() && text[0] == '#') continue;
    if (text == "index contexts" && topics.empty()) {
      byContext = true;
      continue;
    }
    if (byContext && text.rfind("contexts ", 0) == 0 && !topics.empty() && topics.back().lines.empty()) {
      std::vector<unsigned> listed;
      if (!readContexts(text.substr(9), listed)) return fail("a context that is not a number", number);
      for (unsigned c : listed) {
        if (!answeredAt.emplace(c, number).second)
          return fail("context " + std::to_string(c) + " is answered already (line " +
                          std::to_string(answeredAt[c]) + ")",
                      number);
        topics.back().contexts.push_back(c);
      }
      continue;
    }
    if (text.rfind("width ", 0) == 0 && topics.empty()) {
      width = std::stoul(text.substr(6));
      if (width == 0 || width > 255) return fail("width must be 1 to 255", number);
      continue;
    }
    if (text.rfind("topic ", 0) == 0) {
      std::istringstream words(text.substr(6));
      Topic t{};
      words >> t.kind;
      std::getline(words >> std::ws, t.title);
      if (t.title.size() > kTitleSize) return fail("title longer than 48 characters", number);
      if (byContext && !answeredAt.emplace(t.kind & 0xFFFFu, number).second)
        return fail("context " + std::to_string(t.kind) + " is answered already (line " +
                        std::to_string(answeredAt[t.kind & 0xFFFFu]) + ")",
                    number);
      topics.push_back(t);
      continue;
    }
    if (topics.empty()) {
      if (text.empty()) continue;
      return fail("text before the first topic", number);
    }
    if (width == 0) return fail("no width given", number);
    if (text.size() > width) return fail("line longer than the width", number);
    topics.back().lines.push_back(text + std::string(width - text.size(), ' '));
  }
  if (topics.empty() || topics.size() > 65534) return fail("no topics, or too many", 0);

  // The index: (first word, key, record) per entry.
  struct Entry {
    unsigned word, key, record;
  };
  std::vector<Entry> index;
  for (size_t i = 0; i < topics.size(); ++i) {
    const unsigned record = static_cast<unsigned>(i);
    if (!byContext) {
      index.push_back({0, record, record});
      continue;
    }
    index.push_back({1, topics[i].kind & 0xFFFFu, record});
    for (unsigned c : topics[i].contexts) index.push_back({1, c, record});
  }
  if (index.size() > 65534) return fail("more than 65534 index entries", 0);

  const size_t entries = index.size() + 1;
  uint32_t offset = static_cast<uint32_t>(kHeaderSize + (entries - 1) * kIndexEntrySize + topics.size() * kRecordSize);
  std::string out;
  put16(out, static_cast<unsigned>(entries));
  put16(out, static_cast<unsigned>(topics.size()));
  put16(out, static_cast<unsigned>(width));
  for (const Entry &e : index) {
    put16(out, e.word);
    put16(out, e.key);     // the topic's record, or a help context it answers
    put16(out, e.record);  // the record that holds its text
  }
  for (const Topic &t : topics) {
    put16(out, t.kind);
    put16(out, 0);
    put32(out, offset);
    put32(out, static_cast<uint32_t>(t.lines.size()));
    std::string title = t.title;
    title.resize(kTitleSize, '\0');
    out += title;
    offset += static_cast<uint32_t>(t.lines.size() * width);
  }
  for (const Topic &t : topics)
    for (const std::string &l : t.lines) out += l;
  std::ofstream o(argv[2], std::ios::binary);
  o.write(out.data(), static_cast<std::streamsize>(out.size()));
  return o ? 0 : fail(std::string("cannot write ") + argv[2], 0);
}
