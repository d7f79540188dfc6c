// msgcomp: compiles the plain-text message catalogue into the binary message
// repository the client reads ("vdcameng.txt"). Usage: msgcomp CATALOGUE OUT.
// Every message is checked the way the client's reader checks it, so a
// catalogue that compiles gives a repository whose every text is usable.
// The catalogue format is described at the top of the catalogue itself.
//
// msgcomp --names CATALOGUE HEADER writes instead the header of named
// message numbers ("vdmsgnum.h") that the code passes to the message calls,
// so that a number that is not in the catalogue does not compile. Each name
// is MSG_, the number, then the first words of the text's first sentence
// (at most four, upper case; inserts, the words "the", "a" and "an", and
// numbers before the first word left out): 1051 "The password is empty. ..."
// is MSG_1051_PASSWORD_IS_EMPTY. The number keeps every name unique and
// findable from a message id (VEQ1051E); the words say what the message is
// where it is used. A text whose first words change renames its constant,
// and the callers no longer compile until they take the new name (a message
// whose meaning changes is looked at where it is used). The generated header
// lists the id of every message beside its name. Built as msgnames
// (MSGCOMP_NAMES_ONLY), the same
// source only writes the header and links nothing, so the libraries that
// include the header can be built after it.

#include "veqnls.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  unsigned number = 0;
  int severity = 0;
  std::string response;
  bool structured = false;
  std::vector<int> order;
  bool orderGiven = false;
  std::string source;  // concatenated text pieces as written
  int line = 0;
};

std::string g_file;

[[noreturn]] void fail(int line, const std::string &what) {
  std::fprintf(stderr, "%s:%d: %s\n", g_file.c_str(), line, what.c_str());
  std::exit(1);
}

// Reads one quoted piece with escapes \n \t \" \\ \xHH starting at s[i]=='"'.
std::string readQuoted(const std::string &s, size_t &i, int line) {
  std::string out;
  ++i;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) fail(line, "escape at end of line");
    char e = s[i++];
    switch (e) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'x': {
      if (i + 2 > s.size()) fail(line, "short \\x escape");
      out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
      i += 2;
      break;
    }
    default: fail(line, std::string("unknown escape \\") + e);
    }
  }
  if (i >= s.size()) fail(line, "unterminated text");
  ++i;
  return out;
}

#ifndef MSGCOMP_NAMES_ONLY
// The stored bytes of a plain message: a marker byte, then the format.
std::string plainText(const Entry &e) {
  std::string t;
  t += '\x01';
  t += e.source;
  t += '\0';
  return t;
}

// Whether a conversion string holds a conversion that takes a value.
bool hasValueConversion(const std::string &c) {
  const char *p = c.data(), *end = c.data() + c.size();
  while (p < end) {
    if (*p != '%') {
      ++p;
      continue;
    }
    NlConv conv;
    if (!nlParseConv(p, end, &conv)) return true;  // the reader's check reports it
    if (conv.conv != '%') return true;
    p += conv.specLen;
  }
  return false;
}

// The stored bytes of a structured message. Inserts are written "{conv}"
// in the text; "{{" and "}}" stand for literal braces.
std::string structuredText(const Entry &e) {
  std::vector<std::string> pieces(1), convs;
  const std::string &s = e.source;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{' && i + 1 < s.size() && s[i + 1] == '{') {
      pieces.back() += '{';
      ++i;
    } else if (s[i] == '}' && i + 1 < s.size() && s[i + 1] == '}') {
      pieces.back() += '}';
      ++i;
    } else if (s[i] == '{') {
      size_t close = s.find('}', i);
      if (close == std::string::npos) fail(e.line, "unclosed insert");
      convs.push_back(s.substr(i + 1, close - i - 1));
      pieces.emplace_back();
      i = close;
    } else {
      pieces.back() += s[i];
    }
  }
  int n = static_cast<int>(convs.size());
  if (n > NL_MAX_INSERTS) fail(e.line, "more than 12 inserts");
  std::vector<int> order = e.order;
  if (!e.orderGiven)
    for (int k = 0; k < n; ++k) order.push_back(k);
  if (static_cast<int>(order.size()) != n) fail(e.line, "order list does not match the inserts");
  std::string t;
  t += '\0';
  t += static_cast<char>(n);
  for (int k : order) t += static_cast<char>(k);
  for (const auto &c : convs) {
    int stars = 0;
    for (char ch : c) stars += ch == '*';
    char last = c.empty() ? 0 : c.back();
    int type = std::strchr("s", last) ? 0 : std::strchr("diouxXc", last) ? 1
               : std::strchr("eEfgG", last)                            ? 3
                                                                       : 4;
    // The reader formats the previous insert's value again for a conversion
    // in a descriptor of type 4; the catalogue has no way to ask for that,
    // so such an insert ("{%p}", say) is refused rather than shown wrong.
    if (type == 4 && hasValueConversion(c))
      fail(e.line, "insert {" + c + "} is not a text, an integer or a floating conversion");
    t += static_cast<char>(stars);
    t += static_cast<char>(type);
    t += c;
    t += '\0';
  }
  for (const auto &p : pieces) {
    t += p;
    t += '\0';
  }
  return t;
}

#endif

std::vector<Entry> parseCatalogue(const std::string &path, int defaults[3]) {
  std::ifstream in(path);
  if (!in) fail(0, "cannot open the catalogue");
  std::vector<Entry> entries;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[first] == '"') {
      if (entries.empty()) fail(lineNo, "text before the first message");
      size_t i = first;
      while (i < line.size()) {
        if (line[i] == '"')
          entries.back().source += readQuoted(line, i, lineNo);
        else if (line[i] == ' ' || line[i] == '\t')
          ++i;
        else
          fail(lineNo, "text outside quotes");
      }
      continue;
    }
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "defaults") {
      if (!(words >> defaults[0] >> defaults[1] >> defaults[2])) fail(lineNo, "bad defaults");
      continue;
    }
    Entry e;
    e.line = lineNo;
    char *endp = nullptr;
    unsigned long num = std::strtoul(w.c_str(), &endp, 10);
    if (*endp || num < 1 || num > 0xFFFF) fail(lineNo, "bad message number '" + w + "'");
    e.number = static_cast<unsigned>(num);
    std::string sev;
    if (!(words >> sev) || sev.size() != 1 || !std::strchr("ZTRKIWES", sev[0]))
      fail(lineNo, "bad severity");
    e.severity = static_cast<int>(std::strchr(NL_SEVERITY_LETTERS, sev[0]) - NL_SEVERITY_LETTERS);
    while (words >> w) {
      if (w.rfind("resp=", 0) == 0) {
        e.response = w.substr(5);
        if (e.response.size() > NL_MAX_RESPONSE) fail(lineNo, "more than 7 response letters");
      } else if (w == "struct") {
        e.structured = true;
      } else if (w.rfind("order=", 0) == 0) {
        e.orderGiven = true;
        std::stringstream list(w.substr(6));
        std::string k;
        while (std::getline(list, k, ',')) e.order.push_back(std::stoi(k));
      } else {
        fail(lineNo, "unknown word '" + w + "'");
      }
    }
    if (e.orderGiven && !e.structured) fail(lineNo, "order= belongs to structured messages");
    entries.push_back(e);
  }
  return entries;
}

// The words of a name: the first sentence of the text, inserts left out.
std::string nameWords(const std::string &text) {
  static const char *const kSkipped[] = {"THE", "A", "AN"};
  std::vector<std::string> words;
  std::string word;
  auto endWord = [&] {
    if (word.empty()) return;
    // Numbers before the first word (the "2." of a menu line) say nothing.
    bool skipped = words.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    for (const char *s : kSkipped) skipped = skipped || word == s;
    if (!skipped) words.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size() && words.size() < 4; ++i) {
    char c = text[i];
    if (c == '%') {  // a printf conversion: flags, width, precision, letter
      endWord();
      ++i;
      while (i < text.size() && std::strchr("-+ #0123456789.*hlLqjzt", text[i])) ++i;
      continue;
    }
    if (c == '{') {  // a structured insert
      endWord();
      size_t close = text.find('}', i);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    if (c == '\'') continue;  // "node's" reads NODES
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      continue;
    }
    endWord();
    bool sentenceEnd = c == '\n' || c == '?' || c == '!' ||
                       ((c == '.' || c == ':' || c == ';') &&
                        (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1]))));
    if (sentenceEnd && !words.empty()) break;
  }
  endWord();
  if (words.size() > 4) words.resize(4);
  std::string out;
  for (const std::string &w : words) out += "_" + w;
  return out;
}

// Writes the header of named message numbers, one constant a message.
void writeNames(const std::vector<Entry> &entries, const std::string &path) {
  std::map<unsigned, std::string> lines;
  for (const auto &e : entries) {
    if (lines.count(e.number)) fail(e.line, "message " + std::to_string(e.number) + " twice");
    std::string name = "MSG_" + std::to_string(e.number) + nameWords(e.source);
    // The id the user sees before the text, for the severities shown with one.
    const char sev = NL_SEVERITY_LETTERS[e.severity];
    std::string id = e.severity >= 3 && e.severity <= 7 ? "VEQ" + std::to_string(e.number) + sev
                                                        : std::string("severity ") + sev;
    lines[e.number] = "constexpr int " + name + " = " + std::to_string(e.number) + ";  // " + id + "\n";
  }
  std::string out =
      "// Generated by msgcomp --names from the message catalogue vdcameng.msgs: do\n"
      "// not edit. One name per message number; a number without a name here is\n"
      "// not in the catalogue.\n"
      "#pragma once\n\n";
  for (const auto &[number, line] : lines) out += line;
  // Written only when it changes, so that a catalogue edit that renames
  // nothing rebuilds nothing.
  {
    std::ifstream old(path, std::ios::binary);
    std::stringstream had;
    had << old.rdbuf();
    if (old && had.str() == out) return;
  }
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o) fail(0, "cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fail(0, "cannot write " + path);
}

#ifndef MSGCOMP_NAMES_ONLY
void put16(std::string &out, size_t at, unsigned v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
#endif

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--names") == 0) {
    g_file = argv[2];
    int defaults[3] = {1, 1, 1};
    writeNames(parseCatalogue(argv[2], defaults), argv[3]);
    return 0;
  }
#ifdef MSGCOMP_NAMES_ONLY
  std::fprintf(stderr, "usage: msgnames --names CATALOGUE HEADER\n");
  return 2;
#else
  if (argc != 3) {
    std::fprintf(stderr, "usage: msgcomp CATALOGUE REPOSITORY\n       msgcomp --names CATALOGUE HEADER\n");
    return 2;
  }
  g_file = argv[1];
  int defaults[3] = {1, 1, 1};
  std::vector<Entry> entries = parseCatalogue(argv[1], defaults);
  if (defaults[2] < 1 || defaults[2] > 6) fail(0, "default number format must be 1-6");

  std::map<unsigned, std::string> texts;  // number -> stored bytes
  std::map<unsigned, const Entry *> byNumber;
  unsigned highest = 0;
  for (const auto &e : entries) {
    if (byNumber.count(e.number)) fail(e.line, "message " + std::to_string(e.number) + " twice");
    if (e.source.empty()) fail(e.line, "message without text");
    std::string t = e.structured ? structuredText(e) : plainText(e);
    if (nlCheckMsgText(t.data(), t.size()) < 0)
      fail(e.line, "message " + std::to_string(e.number) + " has a text the client refuses");
    size_t prefix = e.severity >= 3 && e.severity <= 7 ? NL_PREFIX_LEN : 0;
    if (prefix + t.size() > NL_WORK_SIZE) fail(e.line, "text longer than the work buffer");
    texts[e.number] = t;
    byNumber[e.number] = &e;
    if (e.number > highest) highest = e.number;
  }

  // Header, then the index of messages 1..highest, then the records.
  size_t indexEnd = NL_INDEX_BASE + 2 * (static_cast<size_t>(highest) + 1);
  size_t firstRecord = (indexEnd + NL_RECORD_SIZE - 1) / NL_RECORD_SIZE + 1;
  std::string out(NL_RECORD_SIZE * (firstRecord - 1), '\0');
  std::memcpy(&out[NL_MARK_OFFSET], NL_MARK, sizeof NL_MARK);
  std::memcpy(&out[4], "VELD msgcomp    ", 16);
  out[NL_DATEFMT_OFFSET] = static_cast<char>(defaults[0]);
  out[NL_TIMEFMT_OFFSET] = static_cast<char>(defaults[1]);
  out[NL_NUMFMT_OFFSET] = static_cast<char>(defaults[2]);

  for (const auto &[number, text] : texts) {
    const Entry &e = *byNumber[number];
    size_t record = out.size() / NL_RECORD_SIZE + 1;
    if (record > 0xFFFF) fail(e.line, "repository too large for 16-bit record numbers");
    put16(out, NL_INDEX_BASE + 2 * number, static_cast<unsigned>(record));
    // Segments of at most 511 text bytes; the response letters ride on the
    // last segment.
    size_t pos = 0;
    do {
      size_t len = text.size() - pos;
      if (len > NL_SEG_LEN_MASK) len = NL_SEG_LEN_MASK;
      bool last = pos + len == text.size();
      size_t resp = last ? e.response.size() : 0;
      unsigned hdr = static_cast<unsigned>(len) |
                     static_cast<unsigned>(resp) << NL_SEG_RESP_SHIFT |
                     static_cast<unsigned>(e.severity) << NL_SEG_SEV_SHIFT |
                     (last ? 0u : NL_SEG_MORE);
      size_t at = out.size();
      out.resize(at + 2);
      put16(out, at, hdr);
      if (resp) out += e.response;
      out += text.substr(pos, len);
      pos += len;
    } while (pos < text.size());
    out.resize((out.size() + NL_RECORD_SIZE - 1) / NL_RECORD_SIZE * NL_RECORD_SIZE, '\0');
  }

  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!o) fail(0, "cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) fail(0, "cannot write " + std::string(argv[2]));
  return 0;
#endif
}
