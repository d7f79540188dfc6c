// The return-code space: every code is defined once, in vdrc.h, and a value
// carries two names only where two subsystems give it two meanings. The test
// reads the header's definitions and compares the values that carry more
// than one name with the table of meanings the system allows, and scans the
// client for constants that repeat a code under another name.
#include "vdrc.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct SharedValue {
  int value;
  std::set<std::string> names;  // one name per meaning
};

// Values that the system gives more than one meaning, each meaning in its
// own subsystem.
const std::vector<SharedValue> kSharedValues = {
    // A text outside its length limits (foundation, password verbs); a
    // restore context that is already running; fsUpdateBackupDate with a
    // kind other than start or end.
    {113, {"RC_STRING_TOO_LONG", "RC_RESTORE_BUSY", "FS_RC_UNKNOWN_KIND"}},
    // ctcFindOrAdd cannot state the file system (no local file space);
    // fioMkDirPath finds no delimiter left in a missing path.
    {124, {"CTC_RC_NO_FS", "FIO_RC_NO_DELIMITER"}},
    // A read fault translated from Win32; an object that went away while
    // the backup sent it.
    {152, {"FIO_RC_READ_ERROR", "RC_OBJ_VANISHED"}},
    // An unexpected system error; a node of the graphical client's directory
    // tree that has nothing to load.
    {131, {"RC_SYSTEM_ERROR", "GUI_RC_NOTHING_TO_LOAD"}},
    // The restore's "skip this object" reply and result; a directory tree of
    // the graphical client asked to expand while it is expanding.
    {144, {"RST_SKIP_OBJECT", "GUI_RC_BUSY"}},
    // The descriptions query of the graphical client ended early; the
    // restore asks for an object again after a volume reply.
    {907, {"RC_QUERY_STOPPED", "RST_RETRY_MOUNT"}},
    // Some objects of a run were not handled; a scheduled event whose
    // options text the client does not take, which the server reads as a
    // warning like the first.
    {4, {"RC_SOME_FAILED", "SCHED_RC_BAD_OPTIONS"}},
    // Continue, from a progress callback; the node-name dialog's "own node"
    // button.
    {140, {"RC_CONTINUE", "GUI_RC_OWN_NODE"}},
};

// The values of the shared meanings stay what peers and front ends expect.
static_assert(RC_STRING_TOO_LONG == 113 && RC_RESTORE_BUSY == 113 && FS_RC_UNKNOWN_KIND == 113);
static_assert(CTC_RC_NO_FS == 124 && FIO_RC_NO_DELIMITER == 124);
static_assert(FIO_RC_READ_ERROR == 152 && RC_OBJ_VANISHED == 152);
static_assert(RC_SYSTEM_ERROR == 131 && GUI_RC_NOTHING_TO_LOAD == 131);
static_assert(RST_SKIP_OBJECT == 144 && GUI_RC_BUSY == 144);
static_assert(RC_QUERY_STOPPED == 907 && RST_RETRY_MOUNT == 907);
static_assert(RC_SOME_FAILED == 4 && SCHED_RC_BAD_OPTIONS == 4);
static_assert(RC_CONTINUE == 140 && GUI_RC_OWN_NODE == 140);

struct Definition {
  std::string name;
  int value;
  int line;
};

// Every line of the header that mentions constexpr must be one definition
// "constexpr int NAME = VALUE;" with a literal value, so that nothing escapes
// the check (no lists, no aliases inside the header).
std::vector<Definition> readDefinitions(std::vector<std::string> *malformed,
                                        const char *header = "client/foundation/base/vdrc.h") {
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  std::string path = std::string(src ? src : ".") + "/" + header;
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << path;
  static const std::regex def(R"(^\s*constexpr\s+int\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(-?[0-9]+)\s*;.*$)");
  std::vector<Definition> defs;
  std::string text;
  for (int lineNo = 1; std::getline(in, text); ++lineNo) {
    if (text.find("constexpr") == std::string::npos) continue;
    std::smatch m;
    if (std::regex_match(text, m, def))
      defs.push_back({m[1].str(), std::stoi(m[2].str()), lineNo});
    else
      malformed->push_back(std::to_string(lineNo) + ": " + text);
  }
  return defs;
}

TEST(ReturnCodeSpace, EveryHeaderLineIsOneLiteralDefinition) {
  std::vector<std::string> malformed;
  std::vector<Definition> defs = readDefinitions(&malformed);
  EXPECT_GT(defs.size(), 0u);
  for (const std::string &line : malformed) ADD_FAILURE() << "not a single literal definition: " << line;
}

TEST(ReturnCodeSpace, EachNameIsDefinedOnce) {
  std::vector<std::string> malformed;
  std::map<std::string, int> seen;
  for (const Definition &d : readDefinitions(&malformed)) {
    auto [it, fresh] = seen.emplace(d.name, d.line);
    EXPECT_TRUE(fresh) << d.name << " defined on lines " << it->second << " and " << d.line;
  }
}

TEST(ReturnCodeSpace, ValueCarriesOnlyTheMeaningsTheSystemGivesIt) {
  std::vector<std::string> malformed;
  std::map<int, std::set<std::string>> byValue;
  for (const Definition &d : readDefinitions(&malformed)) byValue[d.value].insert(d.name);

  std::map<int, std::set<std::string>> allowed;
  for (const SharedValue &s : kSharedValues) allowed[s.value] = s.names;

  for (const auto &[value, names] : byValue) {
    if (names.size() < 2) continue;
    auto it = allowed.find(value);
    std::string list;
    for (const std::string &n : names) list += " " + n;
    if (it == allowed.end()) {
      ADD_FAILURE() << value << " carries more than one meaning:" << list;
      continue;
    }
    EXPECT_EQ(names, it->second) << value << " carries" << list;
  }
  // Every shared value of the table is still defined with all its meanings,
  // so the table cannot grow stale.
  for (const SharedValue &s : kSharedValues) EXPECT_EQ(byValue[s.value], s.names) << s.value;
}

// A return code defined beside the module that returns it escapes the checks
// above: every definition of a code with a literal value lives in vdrc.h.
// Names that refer to a code of the header (FIO_RC_DISK_FULL = RC_DISK_FULL)
// are the modules' own words for it and stay where they are.
TEST(ReturnCodeSpace, NoCodeIsDefinedOutsideTheHeader) {
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  const std::filesystem::path root = std::filesystem::path(src ? src : ".") / "client";
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  static const std::regex def(R"(constexpr\s+(?:int|int32_t|long)\s+((?:[A-Z0-9]+_)?RC_[A-Z0-9_]*)\s*=\s*-?[0-9]+\s*[;,])");
  size_t files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    if (e.path().filename() == "vdrc.h") continue;
    ++files;
    std::ifstream in(e.path());
    std::string text;
    for (int lineNo = 1; std::getline(in, text); ++lineNo) {
      std::smatch m;
      if (std::regex_search(text, m, def))
        ADD_FAILURE() << e.path().lexically_relative(root).string() << ":" << lineNo << " defines " << m[1].str()
                      << " outside vdrc.h";
    }
  }
  EXPECT_GT(files, 100u);
}

// A constant anywhere else in the client whose literal value is a code of
// the header gives that code a second name the checks above never see. Every
// integer constant defined with a literal is matched, whatever its name:
// values of 100 and more always (the header's codes from 100 up are not
// counts or indexes), smaller values when the name says it is a result, a
// reply or a cancel. Names whose last word says they hold another kind of
// value (a resource, bitmap, dialog or template id, a time, a width, a
// count) are other code spaces; the few other constants that share a value
// with a code for a reason of their own are listed with it.
struct OtherMeaning {
  const char *name;
  int value;
  const char *reason;
};
const OtherMeaning kOtherMeanings[] = {
    {"kDelete", 127, "the DEL key code of the console"},
    {"kCtrlRight", 116, "a console key code"},
    {"kCtrlEnd", 147, "a console key code"},
    {"VD_BIN_COUNT", 128, "the number of allocator bins"},
    {"kNotDeleted", 101, "a file-space row state of the delete window"},
};

bool namesAnotherKind(const std::string &name) {
  static const std::regex other(
      R"((Bitmap|Image|Resource|Template|Dlg|Id|Ms|Usec|Width|Step|Objects|Room|Size|Length|Count|Max|Limit|KB)$|^kWin32)");
  return std::regex_search(name, other);
}

bool namesAResult(const std::string &name) {
  static const std::regex result(R"(^k(Rc|Reply|Cancel|Fail)|RC_|REPLY|CANCEL|^RST_|^GUI_MEDIA_)");
  return std::regex_search(name, result);
}

// The constants under root that repeat a code of codes, as "file:line
// NAME = VALUE".
std::vector<std::string> constantsRepeatingCodes(const std::filesystem::path &root, const std::set<int> &codes,
                                                 size_t *files, const char *header = "vdrc.h") {
  static const std::regex decl(
      R"((?:constexpr|const)\s+(?:static\s+)?(?:int|long|short|unsigned|int32_t|uint32_t|UINT|DWORD)\s+([A-Za-z_]\w*\s*=\s*-?\d+\s*(?:,\s*[A-Za-z_]\w*\s*=\s*-?\d+\s*)*);)");
  static const std::regex declarator(R"(([A-Za-z_]\w*)\s*=\s*(-?\d+))");
  static const std::regex define(R"(#define\s+([A-Za-z_]\w*)\s+\(?(-?\d+)\)?\s*$)");
  std::vector<std::string> found;
  *files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    if (e.path().filename() == header) continue;
    ++*files;
    std::ifstream in(e.path());
    std::stringstream all;
    all << in.rdbuf();
    // Comments out, line breaks kept, so a declaration over several lines
    // is seen whole and its line is still known.
    std::string text = std::regex_replace(all.str(), std::regex(R"(//[^\n]*)"), "");
    const std::string where = e.path().lexically_relative(root).string();
    auto check = [&](const std::string &name, int value, size_t at) {
      if (!codes.count(value)) return;
      if (value < 100 && value > -100 && !namesAResult(name)) return;
      if (namesAnotherKind(name)) return;
      for (const OtherMeaning &o : kOtherMeanings)
        if (name == o.name && value == o.value) return;
      const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
      found.push_back(where + ":" + std::to_string(line) + " " + name + " = " + std::to_string(value));
    };
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
      const std::string list = (*it)[1];
      for (std::sregex_iterator d(list.begin(), list.end(), declarator); d != end; ++d)
        check((*d)[1], std::stoi((*d)[2]), static_cast<size_t>(it->position(0)));
    }
    std::stringstream lines(text);
    std::string line;
    size_t at = 0;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_search(line, m, define)) check(m[1], std::stoi(m[2]), at);
      at += line.size() + 1;
    }
  }
  return found;
}

// Runs a scan of the client's sources for the header's codes; each place it
// finds is a failure with the reason given.
template <class Scan>
void expectNoFinding(Scan scan, const char *reason) {
  std::vector<std::string> malformed;
  std::set<int> codes;
  for (const Definition &d : readDefinitions(&malformed)) codes.insert(d.value);
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  const std::filesystem::path root = std::filesystem::path(src ? src : ".") / "client";
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  size_t files = 0;
  for (const std::string &f : scan(root, codes, &files)) ADD_FAILURE() << f << ": " << reason;
  EXPECT_GT(files, 100u);
}

TEST(ReturnCodeSpace, NoConstantElsewhereRepeatsACode) {
  expectNoFinding([](const std::filesystem::path &root, const std::set<int> &codes,
                     size_t *files) { return constantsRepeatingCodes(root, codes, files); },
                  "a code of vdrc.h under a second name; use the header's name");
}

// A code written as a number where it is tested, returned or set escapes
// the header as surely as a constant of its own. The scan reads the client
// without comments and quoted texts and finds a code of the header as
//   case N:            N of 100 and more, or negative
//   x == N, N != x     x a result (rc, ...rc, ...Rc, result): any code but 0;
//                      x a reply (reply, ...Reply): N of 100 and more
//   x = N;             the same names and values
//   return N;          N of 100 and more, or negative
// Smaller values elsewhere are prompt choices, counts and kinds far more
// often than codes. A switch over another library's own results is listed
// with its reason.
struct ForeignSpace {
  const char *file;  // relative to client/
  const char *reason;
};
const ForeignSpace kForeignSpaces[] = {
    {"transport/pscomtcp.cpp", "the SSL library's key-ring results, traced by number"},
};

std::string withoutCommentsAndTexts(const std::string &in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      while (i < in.size() && in[i] != '\n') ++i;
      if (i < in.size()) out += '\n';
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      for (i += 2; i + 1 < in.size() && !(in[i] == '*' && in[i + 1] == '/'); ++i)
        if (in[i] == '\n') out += '\n';
      ++i;
    } else if (c == '"' || c == '\'') {
      out += c;
      for (++i; i < in.size() && in[i] != c; ++i) {
        if (in[i] == '\\') ++i;
        if (i < in.size() && in[i] == '\n') out += '\n';
      }
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

struct Token {
  std::string text;  // a name, a number (a minus sign is a token of its own) or one operator
  int line;
};

std::vector<Token> tokens(const std::string &text) {
  std::vector<Token> out;
  int line = 1;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      out.push_back({text.substr(i, j - i), line});
      i = j;
    } else if ((c == '=' || c == '!') && i + 1 < text.size() && text[i + 1] == '=') {
      out.push_back({text.substr(i, 2), line});
      i += 2;
    } else {
      out.push_back({std::string(1, static_cast<char>(c)), line});
      ++i;
    }
  }
  return out;
}

// The places under root where a code of codes is written as a number, as
// "file:line value".
std::vector<std::string> literalCodes(const std::filesystem::path &root, const std::set<int> &codes, size_t *files) {
  static const std::regex result(R"(^(rc|result|\w*Rc|\w*rc|\w*Result)_?$)");
  static const std::regex reply(R"(^(reply|\w*Reply)_?$)");
  auto large = [](int v) { return v >= 100 || v < 0; };
  auto isName = [](const std::string &t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
  };
  auto named = [&](const std::string &name, int v) {
    if (!isName(name)) return false;
    if (std::regex_match(name, result)) return true;
    return std::regex_match(name, reply) && large(v);
  };
  std::vector<std::string> found;
  *files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    if (e.path().filename() == "vdrc.h") continue;
    const std::string where = e.path().lexically_relative(root).generic_string();
    bool foreign = false;
    for (const ForeignSpace &f : kForeignSpaces) foreign = foreign || where == f.file;
    ++*files;
    std::ifstream in(e.path());
    std::stringstream all;
    all << in.rdbuf();
    const std::vector<Token> t = tokens(withoutCommentsAndTexts(all.str()));
    auto at = [&](size_t i) -> const std::string & {
      static const std::string none;
      return i < t.size() ? t[i].text : none;
    };
    // The value written from token i on ("(", "-" and ")" around it taken),
    // 0 when it is no code; *after is the token behind it.
    auto value = [&](size_t i, size_t *after) {
      if (at(i) == "(") ++i;
      const bool minus = at(i) == "-";
      if (minus) ++i;
      const std::string &digits = at(i);
      if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
          digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6)
        return 0;
      const int v = (minus ? -1 : 1) * std::stoi(digits);
      ++i;
      if (at(i) == ")") ++i;
      *after = i;
      return codes.count(v) ? v : 0;
    };
    std::set<std::pair<int, int>> hits;  // (line, value)
    for (size_t i = 0; i < t.size(); ++i) {
      size_t after = 0;
      if (t[i].text == "case") {
        if (const int v = value(i + 1, &after); v && large(v) && !foreign && at(after) == ":")
          hits.insert({t[i].line, v});
      } else if (t[i].text == "return") {
        if (const int v = value(i + 1, &after); v && large(v) && at(after) == ";") hits.insert({t[i].line, v});
      } else if (t[i].text == "==" || t[i].text == "!=") {
        if (i > 0)
          if (const int v = value(i + 1, &after); v && named(t[i - 1].text, v)) hits.insert({t[i].line, v});
        if (i > 0 && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i - 1].text[0]))) {
          const size_t from = i >= 2 && t[i - 2].text == "-" ? i - 2 : i - 1;
          if (const int v = value(from, &after); v && named(t[i + 1].text, v)) hits.insert({t[i].line, v});
        }
      } else if (t[i].text == "=" && i > 0) {
        if (const int v = value(i + 1, &after); v && named(t[i - 1].text, v) && at(after) == ";")
          hits.insert({t[i].line, v});
      }
    }
    for (const auto &[line, v] : hits) found.push_back(where + ":" + std::to_string(line) + " " + std::to_string(v));
  }
  return found;
}

TEST(ReturnCodeSpace, NoCodeIsWrittenAsANumber) {
  expectNoFinding(literalCodes, "a code of vdrc.h written as a number; use the header's name");
}

// The number scan finds each form and passes over comments, texts, small
// values that are not results, and the other names.
TEST(ReturnCodeSpace, NumberScanFindsEachForm) {
  vldtest::TempDir dir;
  vldtest::writeFile(dir.file("a.cpp"),
                     "switch (rc) { case 162: break; case 2: break; }\n"
                     "if (rc == 133 || lastRc != 2) x();\n"
                     "if (601 == prc) y();\n"
                     "rc = 156; count = 156; reply = 2; lastWaitReply_ = 140;\n"
                     "return 600;\n"
                     "return 4; if (choice == 2) z(); if (reply == 2) z();\n"
                     "// return 162; rc == 133\n"
                     "puts(\"rc == 133; return 600;\"); /* case 162: */\n"
                     "if (rc == 0 || width == 133) w();\n"
                     "if (rc == 999) v();\n");
  size_t files = 0;
  std::vector<std::string> found = literalCodes(dir.path(), {2, 133, 140, 156, 162, 600, 601}, &files);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(found, (std::vector<std::string>{"a.cpp:1 162", "a.cpp:2 2", "a.cpp:2 133", "a.cpp:3 601",
                                             "a.cpp:4 140", "a.cpp:4 156", "a.cpp:5 600"}));
}

// The codes a run's windows send to their controller are one space of their
// own: each value has one name in guicodes.h, and no other file of the
// graphical client defines one of them again.
TEST(GuiRunCodeSpace, EachValueHasOneNameInItsHeader) {
  std::vector<std::string> malformed;
  std::vector<Definition> defs = readDefinitions(&malformed, "client/gui/base/guicodes.h");
  for (const std::string &line : malformed) ADD_FAILURE() << "not a single literal definition: " << line;
  EXPECT_GT(defs.size(), 0u);
  std::map<int, std::string> byValue;
  std::set<std::string> names;
  for (const Definition &d : defs) {
    auto [it, fresh] = byValue.emplace(d.value, d.name);
    EXPECT_TRUE(fresh) << d.value << " is both " << it->second << " and " << d.name;
    EXPECT_TRUE(names.insert(d.name).second) << d.name << " defined twice";
  }
}

TEST(GuiRunCodeSpace, NoConstantElsewhereRepeatsARunCode) {
  std::vector<std::string> malformed;
  std::set<int> codes;
  for (const Definition &d : readDefinitions(&malformed, "client/gui/base/guicodes.h")) codes.insert(d.value);
  ASSERT_FALSE(codes.empty());
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  const std::filesystem::path root = std::filesystem::path(src ? src : ".") / "client" / "gui";
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  size_t files = 0;
  for (const std::string &f : constantsRepeatingCodes(root, codes, &files, "guicodes.h"))
    ADD_FAILURE() << f << ": a run code under a second name; use guicodes.h's name";
  EXPECT_GT(files, 50u);
}

// The scan finds a code under any name, in a list, over lines and in a
// define, and passes over other kinds of values and comments.
TEST(ReturnCodeSpace, ConstantScanFindsCodesUnderAnyName) {
  vldtest::TempDir dir;
  vldtest::writeFile(dir.file("a.cpp"),
                     "constexpr int kCancelled = 101;\n"
                     "constexpr int kLoadDirs = 1, kPaneWidth = 140,\n"
                     "              kGiveUp = 159;\n"
                     "// constexpr int kOld = 908;\n"
                     "static const int kReplySkip = 2;\n"
                     "constexpr int kTwo = 2;\n"
                     "#define WAIT_ASK 908\n");
  size_t files = 0;
  std::vector<std::string> found = constantsRepeatingCodes(dir.path(), {2, 101, 140, 159, 908}, &files);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(found, (std::vector<std::string>{"a.cpp:1 kCancelled = 101", "a.cpp:2 kGiveUp = 159",
                                             "a.cpp:5 kReplySkip = 2", "a.cpp:7 WAIT_ASK = 908"}));
}

}  // namespace
