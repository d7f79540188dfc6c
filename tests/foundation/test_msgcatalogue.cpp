// Every message number the client passes to a message call exists in the
// compiled repository, with as many inserts as the call passes. The source
// tree is scanned for the calls; numbers written as named constants are
// resolved through their definitions anywhere in the tree.

#include "veqnls.h"

#include "nls_support.h"
#include "psevtlog.h"
#include "testsupport.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nltest::ScopedNls;

namespace {

// A message call: its name, the position of the number argument, and the
// position where the inserts start (-1: the inserts travel as a va_list).
// A helper that takes a message number and adds the inserts itself gives
// their count in ownInserts (-1 for the calls that pass them).
struct CallForm {
  const char *name;
  int numberArg;
  int firstInsert;
  int ownInserts = -1;
};
const CallForm kCalls[] = {
    {"nlPrintf", 0, 1},       {"nlFprintf", 1, 2},     {"nlSprintf", 2, 3},
    {"nlGetMsg", 0, 3},       {"nlGetMsgPtr", 0, 1},   {"nlVPrintf", 1, -1},
    {"nlVSprintf", 2, -1},    {"nlGetMsgResponse", 0, -1},
    {"trPrintMsg", 2, 3},     {"trPrintMsgIf", 3, 4},  {"trLogMsg", 3, 4},
    {"showMessage", 0, 1},
    // The session layer's writers (flag, number, inserts) and its helpers
    // that pass a number on: the state check adds the state's name, the
    // data dump the byte count.
    {"sessTraceMsg", 1, 2},   {"sessLogMsg", 1, 2},
    {"checkState", 3, -1, 1}, {"dumpData", 0, -1, 1},
};

struct Call {
  std::string file;
  int line;
  std::string name;
  std::vector<std::string> args;
  int firstInsert;
  int numberArg;
  int ownInserts;
};

// The inserts a call gives its message, -1 when they travel as a va_list.
int insertsPassed(const Call &c) {
  if (c.ownInserts >= 0) return c.ownInserts;
  if (c.firstInsert < 0) return -1;
  return static_cast<int>(c.args.size()) - c.firstInsert;
}

// Blanks out comments and the contents of string and character literals,
// keeping line breaks, so that the scanner sees code only.
std::string codeOnly(const std::string &src) {
  std::string out = src;
  size_t i = 0;
  while (i < out.size()) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      while (i < out.size() && out.compare(i, 2, "*/") != 0) {
        if (out[i] != '\n') out[i] = ' ';
        ++i;
      }
      if (i < out.size()) out[i] = out[i + 1] = ' ', i += 2;
    } else if (out[i] == '"' || out[i] == '\'') {
      char q = out[i++];
      while (i < out.size() && out[i] != q) {
        if (out[i] == '\\' && i + 1 < out.size()) out[i++] = 'x';
        if (out[i] != '\n') out[i] = 'x';
        ++i;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// Splits the argument list that starts after '(' at pos; false when the
// parentheses never close.
bool splitArgs(const std::string &code, size_t pos, std::vector<std::string> *args) {
  int depth = 0;
  std::string cur;
  for (size_t i = pos; i < code.size(); ++i) {
    char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        if (!cur.empty() || !args->empty()) args->push_back(cur);
        return true;
      }
      --depth;
    }
    if (c == ',' && depth == 0) {
      args->push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  return false;
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<fs::path> sources(const fs::path &root) {
  std::vector<fs::path> out;
  if (!fs::exists(root)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(e.path());
  }
  return out;
}

class Scanner {
 public:
  // names: further files whose constants the calls may use (the generated
  // header of named message numbers), scanned for definitions only.
  explicit Scanner(const fs::path &root, const std::vector<fs::path> &names = {}) {
    for (const auto &p : sources(root)) texts_[p.string()] = codeOnly(vldtest::readFile(p.string()));
    // Named message numbers: constexpr ints, enum members and defines.
    std::regex def(R"((?:constexpr\s+(?:int|unsigned|uint16_t|long)\s+|#define\s+|^\s*)([A-Za-z_]\w*)\s*=?\s*(\d+)\s*[;,\n])");
    std::vector<std::string> files;
    for (const auto &[file, text] : texts_) files.push_back(file);
    for (const auto &p : names) files.push_back(p.string());
    for (const auto &file : files) {
      std::string src = vldtest::readFile(file);
      for (std::sregex_iterator it(src.begin(), src.end(), def), end; it != end; ++it)
        constants_[(*it)[1]] = std::stoi((*it)[2]);
    }
  }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (const auto &[file, code] : texts_) {
      for (const auto &form : kCalls) {
        std::string name = form.name;
        size_t pos = 0;
        while ((pos = code.find(name, pos)) != std::string::npos) {
          size_t after = pos + name.size();
          bool startOk = pos == 0 || !(std::isalnum(static_cast<unsigned char>(code[pos - 1])) ||
                                       code[pos - 1] == '_');
          size_t paren = code.find_first_not_of(" \t\n", after);
          pos = after;
          if (!startOk || paren == std::string::npos || code[paren] != '(') continue;
          std::vector<std::string> args;
          if (!splitArgs(code, paren + 1, &args)) continue;
          if (static_cast<int>(args.size()) <= form.numberArg) continue;
          // A declaration or definition names a type before its number
          // parameter ("int msgNum"); a call passes an expression.
          std::string num = trim(args[form.numberArg]);
          if (std::regex_match(num, std::regex(R"((const\s+)?[\w:]+[\s\*&]+\w+(\s*=.*)?)"))) continue;
          int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(paren), '\n'));
          for (auto &a : args) a = trim(a);
          out.push_back({file, line, name, args, form.firstInsert, form.numberArg, form.ownInserts});
        }
      }
    }
    return out;
  }

  // The numbers an argument can stand for: a literal, a named constant, or
  // both branches of "cond ? a : b". Empty when it is a variable.
  std::vector<int> numbersOf(const std::string &arg, bool *named) const {
    std::vector<std::string> options;
    size_t q = arg.find('?');
    if (q != std::string::npos) {
      size_t c = arg.find(':', q);
      options = {trim(arg.substr(q + 1, c - q - 1)), trim(arg.substr(c + 1))};
    } else {
      options = {arg};
    }
    std::vector<int> out;
    *named = false;
    for (auto o : options) {
      std::smatch m;
      if (std::regex_match(o, m, std::regex(R"((?:static_cast<int>\()?\s*(\w+)\s*\)?)"))) o = m[1];
      if (!o.empty() && std::all_of(o.begin(), o.end(), ::isdigit)) {
        out.push_back(std::stoi(o));
      } else if (constants_.count(o)) {
        out.push_back(constants_.at(o));
      } else if (!o.empty() && (std::isupper(static_cast<unsigned char>(o[0])) || o.rfind("k", 0) == 0)) {
        *named = true;  // looks like a constant but has no definition here
      }
    }
    return out;
  }

 private:
  std::map<std::string, std::string> texts_;
  std::map<std::string, int> constants_;
};

} // namespace

TEST(MessageCatalogue, EveryNumberTheCodeUsesExistsWithItsInserts) {
  const char *srcDir = std::getenv("VLD_TEST_SOURCE_DIR");
  ASSERT_NE(srcDir, nullptr);
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 1000, nullptr), RC_OK);

  const char *binDir = std::getenv("VLD_TEST_BINARY_DIR");
  ASSERT_NE(binDir, nullptr);
  const fs::path names = fs::path(binDir) / "generated" / "vdmsgnum.h";
  ASSERT_TRUE(fs::exists(names)) << names;
  Scanner scanner(fs::path(srcDir) / "client", {names});
  std::vector<Call> calls = scanner.calls();
  std::set<int> checked;
  for (const auto &c : calls) {
    bool named = false;
    std::vector<int> numbers = scanner.numbersOf(c.args[c.numberArg], &named);
    std::string where = c.file + ":" + std::to_string(c.line) + " " + c.name;
    EXPECT_FALSE(named && numbers.empty()) << where << ": cannot resolve " << c.args[c.numberArg];
    for (int n : numbers) {
      nlsMsg *m = nlFindMsg(n);
      ASSERT_NE(m, nullptr) << where << ": message " << n << " is not in the catalogue";
      checked.insert(n);
      int passed = insertsPassed(c);
      if (passed < 0) continue;
      EXPECT_EQ(nlMsgArgCount(m), passed)
          << where << ": message " << n << " declares " << nlMsgArgCount(m) << " inserts, the call passes "
          << passed;
    }
  }
  // The scan finds the calls of the modules that use messages today.
  EXPECT_TRUE(checked.count(1823)) << "trace calls were not found";
  EXPECT_TRUE(checked.count(21151)) << "memory-pool calls were not found";
  EXPECT_TRUE(checked.count(20051)) << "session calls were not found";
  EXPECT_TRUE(checked.count(20583)) << "communication calls were not found";
  EXPECT_TRUE(checked.count(20052)) << "the session's state checks were not found";
  EXPECT_TRUE(checked.count(20598)) << "the communication data dumps were not found";
}

TEST(MessageCatalogue, ScannerSeesThroughCommentsStringsAndBranches) {
  vldtest::TempDir dir;
  fs::create_directories(dir.file("client"));
  vldtest::writeFile(dir.file("client/sample.cpp"),
                     "constexpr int MSG_A = 11084;\n"
                     "// nlPrintf(99999, \"commented out\");\n"
                     "void f(int sel) {\n"
                     "  const char *s = \"nlPrintf(88888)\";\n"
                     "  nlPrintf(MSG_A, g(1, 2));\n"
                     "  showMessage(sel ? 1823 : MSG_A, \"x\");\n"
                     "}\n"
                     "int nlPrintf(int number, ...);\n"
                     "#define sessLogMsg(...) sessLogMsgAt(__FILE__, __LINE__, __VA_ARGS__)\n"
                     "bool checkState(sessObj *s, const uint32_t table[5], const char *op, int msgNo);\n"
                     "void g(sessObj *s, int rc) {\n"
                     "  sessLogMsg(TF_COMM, rc ? 20024 : 20025, std::to_string(rc), f(a, b));\n"
                     "  checkState(s, kOpenTable, \"sessOpen\", 20007);\n"
                     "}\n");
  Scanner scanner(dir.file("client"));
  auto calls = scanner.calls();
  ASSERT_EQ(calls.size(), 4u);
  std::set<int> seen;
  std::map<std::string, int> inserts;
  for (const auto &c : calls) {
    bool named;
    for (int n : scanner.numbersOf(c.args[c.numberArg], &named)) seen.insert(n);
    inserts[c.name] = insertsPassed(c);
  }
  EXPECT_EQ(seen, (std::set<int>{1823, 11084, 20024, 20025, 20007}));
  EXPECT_EQ(inserts, (std::map<std::string, int>{{"nlPrintf", 1}, {"showMessage", 1}, {"sessLogMsg", 2}, {"checkState", 1}}));
}

// The event-log writer turns a return code into a message number through a
// table and formulas the source scan cannot see; every number it can give
// must stand in the catalogue, without inserts (the writer passes none),
// except the catch-all that carries the code.
TEST(MessageCatalogue, EveryEventLogMessageOfAReturnCodeExists) {
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 1000, nullptr), RC_OK);
  const int noEntry = evtMessageForRc(-9999);
  std::set<int> seen;
  for (int rc = -1000; rc <= 1000; ++rc) {
    const int n = evtMessageForRc(rc);
    if (n == 0) continue;
    seen.insert(n);
    nlsMsg *m = nlFindMsg(n);
    ASSERT_NE(m, nullptr) << "return code " << rc << ": message " << n << " is not in the catalogue";
    EXPECT_EQ(nlMsgArgCount(m), n == noEntry ? 1 : 0) << "return code " << rc << ": message " << n;
  }
  // The range walks the table and every formula, not only the catch-all.
  for (int n : {1301, 1329, 1351, 1366, 1353, 1362, 1227, 11116, 1842, 1854, 1400, 1404, 1473, 1865})
    EXPECT_TRUE(seen.count(n)) << "message " << n << " was never produced";
}

// Message 1075 reports a failed allocation both where a file specification
// is parsed and where the stored password is enciphered: its text must not
// name either use, and both pass no inserts.
TEST(MessageCatalogue, SharedOutOfMemoryMessageFitsBothUses) {
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 1000, nullptr), RC_OK);
  nlsMsg *m = nlFindMsg(MSG_1075_THERE_IS_NOT_ENOUGH);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(nlMsgArgCount(m), 0);
  char text[512] = {};
  nlGetMsg(MSG_1075_THERE_IS_NOT_ENOUGH, text, sizeof text);
  const std::string t = text;
  EXPECT_NE(t.find("memory"), std::string::npos) << t;
  EXPECT_EQ(t.find("file specification"), std::string::npos) << t;
  EXPECT_EQ(t.find("password"), std::string::npos) << t;
}

// The messages that report a failure's cause say it: the full disk of a
// restore target, a refused password, a connection that could not be made.
TEST(MessageCatalogue, FailureMessagesSayTheirCause) {
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 100, nullptr), RC_OK);
  const std::string diskFull = nlGetMsgPtr(MSG_14009_NOT_WRITTEN, "E:\\big.bin");
  EXPECT_NE(diskFull.find("E:\\big.bin: not written: the disk of the target is full."), std::string::npos)
      << diskFull;
  const std::string password = nlGetMsgPtr(MSG_1045_SERVER_DID_NOT_ACCEPT, "NODE1");
  EXPECT_NE(password.find("The server did not accept the password of node NODE1."), std::string::npos)
      << password;
  const std::string connect = nlGetMsgPtr(MSG_1044_COULD_NOT_CONNECT_TO, "127.0.0.1", 1999u, "connection refused");
  EXPECT_NE(connect.find("at 127.0.0.1 port 1999: connection refused."), std::string::npos) << connect;
}

// The generated names: one per message of the catalogue, each made of its
// number and the first words of its text, so that the code names what it
// shows and a number the catalogue lacks does not compile.
static_assert(MSG_1051_PASSWORD_IS_EMPTY == 1051);
static_assert(MSG_11083_PLEASE_ENTER_YOUR_NODE == 11083);

TEST(MessageCatalogue, GeneratedNamesStandForTheCatalogueMessages) {
  const char *binDir = std::getenv("VLD_TEST_BINARY_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string header = vldtest::readFile((fs::path(binDir) / "generated" / "vdmsgnum.h").string());
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 100, nullptr), RC_OK);
  std::regex def(R"(constexpr int (MSG_(\d+)(?:_[A-Z0-9]+)*) = (\d+);)");
  std::set<std::string> names;
  std::set<int> numbers;
  for (std::sregex_iterator it(header.begin(), header.end(), def), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const int value = std::stoi((*it)[3]);
    EXPECT_EQ(std::stoi((*it)[2]), value) << name << " does not carry its own number";
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    EXPECT_TRUE(numbers.insert(value).second) << value << " named twice";
    EXPECT_NE(nlFindMsg(value), nullptr) << name << " is not in the repository";
  }
  // Every message of the repository up to the highest named one has its
  // name (the repository's index ends at its highest message): the catalogue
  // holds some eighteen hundred messages.
  ASSERT_GT(numbers.size(), 1500u);
  for (int n = 1; n <= *numbers.rbegin(); ++n)
    if (nlFindMsg(n) != nullptr) {
      EXPECT_TRUE(numbers.count(n)) << "message " << n << " has no name";
    }
}
