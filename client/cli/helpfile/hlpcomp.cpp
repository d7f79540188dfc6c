// Help-file compiler: turns the help source (topics of text lines) into the
// binary help file the console client reads: a 6-byte header (index entries
// with the header, topic records, line length), the index, one 60-byte
// record per topic and the text as fixed-width lines, numbers big-endian.
//
// Source format: "#" starts a comment line; "width N" sets the line length
// (once, before the first topic); "topic KIND TITLE" starts a topic (kind 1
// is listed in the menu); every other line is a line of the current topic.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 6, kIndexEntrySize = 6, kRecordSize = 60, kTitleSize = 48;

struct Topic {
  unsigned kind;
  std::string title;
  std::vector<std::string> lines;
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

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: hlpcomp SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1], 0);
  size_t width = 0;
  std::vector<Topic> topics;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty() && text[0] == '#') continue;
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

  const size_t entries = topics.size() + 1;
  uint32_t offset = static_cast<uint32_t>(kHeaderSize + (entries - 1) * kIndexEntrySize + topics.size() * kRecordSize);
  std::string out;
  put16(out, static_cast<unsigned>(entries));
  put16(out, static_cast<unsigned>(topics.size()));
  put16(out, static_cast<unsigned>(width));
  for (size_t i = 0; i < topics.size(); ++i) {
    put16(out, 0);
    put16(out, static_cast<unsigned>(i));  // the key: the topic's record
    put16(out, static_cast<unsigned>(i));  // the record that holds its text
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
