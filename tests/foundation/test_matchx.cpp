// Include/exclude pattern compiler and matcher: the compiled forms, the
// compiler's errors, a table of names against patterns, differential runs
// on random patterns and names against a small regular-expression model of
// the same rules and against a plain reading of the compiled code, hostile
// patterns with many wildcards, and the verb wildcard matcher.

#include "matchx.h"
#include "platsettings.h"
#include "procopts.h"
#include "psstr.h"
#include "testsupport.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Compiled {
  int rc = -1;
  uint8_t code[2048];
  size_t len = 0;
};

specialChars syntax() {
  specialChars sx{};
  EXPECT_EQ(mxGetSyntax(MX_SYNTAX_WINNT, &sx), 0);
  return sx;
}

Compiled compile(const std::string &pattern) {
  Compiled c;
  specialChars sx = syntax();
  char buf[2048];
  snprintf(buf, sizeof buf, "%s", pattern.c_str());
  c.rc = mxCompile(buf, sizeof buf, c.code, sizeof c.code, &c.len, &sx, 0);
  return c;
}

std::string decompile(const Compiled &c) {
  char text[1280];
  EXPECT_EQ(mxDecompile(c.code, text, sizeof text), 0);
  return text;
}

bool matches(const std::string &pattern, const std::string &name) {
  Compiled c = compile(pattern);
  EXPECT_EQ(c.rc, 0) << pattern;
  specialChars sx = syntax();
  return mxMatch(c.code, name.c_str(), &sx) == 1;
}

uint16_t minLen(const Compiled &c) {
  uint16_t v;
  memcpy(&v, c.code, 2);
  return v;
}

TEST(MatchX, SyntaxTypes) {
  specialChars sx{};
  EXPECT_EQ(mxGetSyntax(22, &sx), 0);
  EXPECT_EQ(sx.dirsep, '\\');
  EXPECT_EQ(sx.drivesep, ':');
  EXPECT_EQ(sx.maybedir, '.');
  EXPECT_EQ(sx.leading_dirsep, 1);
  EXPECT_EQ(mxGetSyntax(12, &sx), 0);
  EXPECT_EQ(sx.dirsep, '/');
  EXPECT_EQ(sx.drivesep, 0);
  EXPECT_EQ(mxGetSyntax(18, &sx), 0);
  EXPECT_EQ(sx.dirsep, ':');
  EXPECT_EQ(sx.leading_dirsep, 0);
  sx.leading_dirsep = 7;
  EXPECT_EQ(mxGetSyntax(11, &sx), 0);
  EXPECT_EQ(sx.onechar, '%');
  EXPECT_EQ(sx.leading_dirsep, 7);
  EXPECT_EQ(mxGetSyntax(99, &sx), 109);
}

TEST(MatchX, CompiledForms) {
  struct Case {
    const char *pattern;
    const char *shown;
    uint16_t min;
  } cases[] = {
      {"D:\\DIR\\*", "D:\\DIR\\*", 7},
      {"\\DIR\\*", "#\\DIR\\*", 5},
      {"D:NAME", "D:\\...\\NAME", 7},
      {"D:\\...\\NAME", "D:\\...\\NAME", 7},
      {"ABC", "#ABC", 3},
      {"?:\\...\\*.TMP", "#\\...\\*.TMP", 5},
      {"*:\\X", "#\\X", 2},
      {"D:\\[-A]", "D:\\[-A]", 4},
      {"D:\\[\\]]", "D:\\[]]", 4},
      {"D:\\[A-C]", "D:\\[ABC]", 4},
      {"D:\\[C-A]", "D:\\[C]", 4},
      {"D:\\[\\\\]", "D:\\[]", 4},
      {"D:\\[:A]", "D:\\[A]", 4},
      {"\\\\S\\SH", "\\\\S\\SH\\...\\", 7},
      {"\\\\S\\SH\\A", "\\\\S\\SH\\A", 8},
  };
  for (const auto &c : cases) {
    Compiled k = compile(c.pattern);
    ASSERT_EQ(k.rc, 0) << c.pattern;
    EXPECT_EQ(decompile(k), c.shown) << c.pattern;
    EXPECT_EQ(minLen(k), c.min) << c.pattern;
  }
}

TEST(MatchX, CompilerErrors) {
  struct Case {
    const char *pattern;
    int rc;
  } cases[] = {
      {"D:\\...", 147}, {"D:\\A...\\B", 149}, {"D:\\...B", 148}, {"D:\\[A", 147},
      {"D:\\[A\\", 147}, {"D:\\[A-", 147}, {"...\\A", 149},
  };
  for (const auto &c : cases) EXPECT_EQ(compile(c.pattern).rc, c.rc) << c.pattern;
  // A code buffer too small for the pattern.
  specialChars sx = syntax();
  char pat[] = "D:\\[A][B][C][D]";
  uint8_t code[64];
  size_t len;
  EXPECT_EQ(mxCompile(pat, sizeof pat, code, sizeof code, &len, &sx, 0), 146);
  char small[] = "D:\\X";
  EXPECT_EQ(mxCompile(small, sizeof small, code, 4, &len, &sx, 0), 146);
}

TEST(MatchX, NamesAgainstPatterns) {
  struct Case {
    const char *pattern;
    const char *name;
    bool match;
  } cases[] = {
      {"?:\\...\\*.TMP", "D:\\A.TMP", true},
      {"?:\\...\\*.TMP", "D:\\X\\Y\\A.TMP", true},
      {"?:\\...\\*.TMP", "\\\\S\\SH\\A.TMP", true},
      {"?:\\...\\*.TMP", "D:\\A.TMPX", false},
      {"?:\\...\\*.TMP", "\\\\S\\SH", false},
      {"D:\\DIR\\*", "D:\\DIR\\F", true},
      {"D:\\DIR\\*", "D:\\DIR\\SUB\\F", false},
      {"D:\\DIR\\...\\*", "D:\\DIR\\F", true},
      {"D:\\DIR\\...\\*", "D:\\DIR\\SUB\\F", true},
      {"\\DIR\\*", "D:\\DIR\\F", true},
      {"\\DIR\\*", "\\\\S\\SH\\DIR\\F", true},
      {"\\DIR\\*", "D:\\X\\DIR\\F", false},
      {"D:NAME", "D:\\NAME", true},
      {"D:NAME", "D:\\A\\B\\NAME", true},
      {"D:NAME", "D:\\A\\NAMEX", false},
      {"ABC", "D:ABC", true},
      {"ABC", "D:\\ABC", false},
      {"D:\\*[A]", "D:\\X\\A", false},
      {"D:\\*[A]", "D:\\XA", true},
      {"D:\\*?", "D:\\AB", true},
      {"D:\\*?", "D:\\", false},
      {"D:\\[\\\\]", "D:\\\\", false},
      {"D:\\[-A]", "D:\\-", true},
      {"D:\\[-A]", "D:\\B", false},
      {"D:\\[\\]]", "D:\\]", true},
      {"D:\\*", "D:\\", true},
      {"D:\\A*B*C", "D:\\AXXBYYC", true},
      {"D:\\A*B*C", "D:\\AXXBYYCD", false},
      {"D:\\...\\*", "D:\\A\\B\\C", true},
      {"D:\\...\\B\\...\\*", "D:\\A\\B\\C\\D", true},
      {"D:\\...\\B\\...\\*", "D:\\A\\C\\D", false},
      {"*:\\X", "Q:\\X", true},
      {"\\\\S\\SH\\*", "\\\\S\\SH\\F", true},
      {"\\\\S\\SH\\*", "\\\\S\\OTHER\\F", false},
      // Names are compared byte for byte, also at the end and behind the
      // file space; a "?" at the end is never the separator.
      {"?:\\...\\*.TMP", "D:\\A.tmp", false},
      {"?:\\...\\*.TMP?", "D:\\A.TMPX", true},
      {"?:\\...\\*.TMP?", "D:\\A.TMP\\", false},
      {"?:\\...\\*.LOG.[0-9]", "D:\\A\\B.LOG.7", true},
      {"?:\\...\\*.LOG.[0-9]", "D:\\A\\B.LOG.X", false},
      {"?:\\PROJECTS\\...\\*", "\\\\S\\SH\\PROJECTS\\A", true},
      {"?:\\PROJECTS\\...\\*", "D:\\projects\\A", false},
      {"?:\\...\\.GIT\\...\\*", "D:\\A\\.GIT\\B", true},
      {"?:\\...\\.GIT\\...\\*", "D:\\A\\.GITX\\B", false},
      {"?:\\...\\.GIT\\...\\*", "D:\\A\\X.GIT\\B", false},
      {"?:\\...\\CACHE?\\*", "D:\\A\\CACHE1\\F", true},
      {"?:\\...\\CACHE?\\*", "D:\\A\\CACHE\\F", false},
      {"\\\\*\\*\\SHARED\\...\\*", "\\\\S\\SH\\SHARED\\F", true},
      {"\\\\*\\*\\SHARED\\...\\*", "D:\\SHARED\\F", false},
  };
  for (const auto &c : cases) EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(MatchX, ShortNameFailsOnLength) {
  Compiled c = compile("D:\\ABCDEFGH");
  specialChars sx = syntax();
  EXPECT_EQ(minLen(c), 11);
  EXPECT_EQ(mxMatch(c.code, "D:\\ABCDEFG", &sx), 0);
  EXPECT_EQ(mxMatch(c.code, "D:\\ABCDEFGH", &sx), 1);
}

TEST(MatchX, DecompileTooSmallAndUnknownOperation) {
  Compiled c = compile("D:\\LONGNAME");
  char text[4];
  EXPECT_EQ(mxDecompile(c.code, text, sizeof text), 146);
  uint8_t bad[] = {0, 0, 0, 0, 0x02, 0};
  char big[32];
  EXPECT_EQ(mxDecompile(bad, big, sizeof big), 109);
}

// ---------------------------------------------------------------------------
// Differential test: the same rules as a regular expression, built straight
// from the pattern text.

// The model has no bracket expression: the library builds a table of all
// 256 characters through the locale for each one it compiles, which made
// compiling the model nearly all of this test's time. A character other than
// the separator is a look-ahead and a dot (the names hold no line ends), a
// set of members an alternation.
const std::string kSep = "\\\\";
const std::string kNotSep = "(?:(?!\\\\).)";
const std::string kAnyFs = "(?:.:|\\\\\\\\" + kNotSep + "*\\\\" + kNotSep + "*(?=\\\\))";
const std::string kDirWild = "\\\\(?:" + kNotSep + "*\\\\)*";

std::string esc(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, c);
  return std::string("\\") + c;
}

std::string modelRegex(const std::string &p) {
  std::string out;
  size_t i = 0;
  if (p.size() >= 2 && (p[0] == '?' || p[0] == '*' || std::isalpha(static_cast<unsigned char>(p[0]))) &&
      p[1] == ':') {
    out = std::isalpha(static_cast<unsigned char>(p[0])) ? std::string(1, p[0]) + ":" : kAnyFs;
    i = 2;
    if (i >= p.size() || p[i] != '\\') out += kDirWild;
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    out = kSep + kSep;
    i = 2;
  } else {
    out = kAnyFs;
  }
  while (i < p.size()) {
    if (p.compare(i, 5, "\\...\\") == 0) {
      out += kDirWild;
      i += 5;
    } else if (p[i] == '*') {
      out += kNotSep + "*";
      ++i;
    } else if (p[i] == '?') {
      out += kNotSep;
      ++i;
    } else if (p[i] == '[') {
      std::string members;
      size_t j = i + 1;
      bool first = true;
      int prev = -1;
      while (j < p.size() && !(p[j] == ']' && !first)) {
        if (p[j] == '\\') {
          prev = static_cast<unsigned char>(p[j + 1]);
          members += static_cast<char>(prev);
          j += 2;
        } else if (p[j] == '-' && !first && prev >= 0) {
          int hi = static_cast<unsigned char>(p[j + 1]);
          for (int m = prev; m <= hi; ++m) members += static_cast<char>(m);
          prev = hi;
          j += 2;
        } else {
          prev = static_cast<unsigned char>(p[j]);
          members += p[j++];
        }
        first = false;
      }
      std::string alternatives;
      for (char m : members)
        if (m != '\\' && m != ':') alternatives += (alternatives.empty() ? "" : "|") + esc(m);
      out += alternatives.empty() ? "(?!)" : "(?:" + alternatives + ")";
      i = j + 1;
    } else {
      out += esc(p[i]);
      ++i;
    }
  }
  return out;
}

// A name built from the pattern, so that many random names match.
std::string instantiate(const std::string &p, std::mt19937 &rng) {
  std::string out;
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    out = std::isalpha(static_cast<unsigned char>(p[0])) ? p.substr(0, 2) : "E:";
    i = 2;
    if (i >= p.size() || p[i] != '\\') out += "\\X";
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    out = "\\\\";
    i = 2;
  } else {
    out = rng() % 2 ? "D:" : "\\\\S\\SH";
  }
  while (i < p.size()) {
    if (p.compare(i, 5, "\\...\\") == 0) {
      out += "\\";
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) out += "Q\\";
      i += 5;
    } else if (p[i] == '*') {
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) out += "AB"[rng() % 2];
      ++i;
    } else if (p[i] == '?') {
      out += 'C';
      ++i;
    } else if (p[i] == '[') {
      size_t close = p.find(']', i + 2);
      out += p[i + 1] == '\\' ? p[i + 2] : p[i + 1];
      i = close == std::string::npos ? p.size() : close + 1;
    } else {
      out += p[i++];
    }
  }
  return out;
}

TEST(MatchX, AgreesWithRegexModelOnRandomInput) {
  std::mt19937 rng(20261214);
  auto pick = [&](std::initializer_list<const char *> l) {
    return std::string(*(l.begin() + rng() % l.size()));
  };
  specialChars sx = syntax();
  int compared = 0, matched = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string pat = pick({"D:\\", "?:\\", "*:\\", "\\", "", "D:", "\\\\S\\SH\\", "E:\\"});
    int segs = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < segs; ++s) {
      if (s > 0) pat += (rng() % 4 == 0 && s + 1 < segs) ? "\\...\\" : "\\";
      int toks = 1 + static_cast<int>(rng() % 3);
      for (int t = 0; t < toks; ++t)
        pat += pick({"A", "B", "C", "*", "?", "[AB]", "[-A]", "[B-C]", ".T", "A*", "*B"});
    }
    Compiled c = compile(pat);
    if (c.rc != 0) continue;
    std::regex model(modelRegex(pat));
    for (int k = 0; k < 15; ++k) {
      std::string name = pick({"D:", "E:", "\\\\S\\SH", "\\\\S\\T"});
      if (k % 2 == 0) name = instantiate(pat, rng);
      int segsN = static_cast<int>(rng() % 4);
      for (int s = 0; s < segsN && k % 2; ++s) {
        name += "\\";
        int len = 1 + static_cast<int>(rng() % 2);
        for (int t = 0; t < len; ++t) name += pick({"A", "B", "C", "-", ".T", "AB", "BA"});
      }
      bool expect = std::regex_match(name, model);
      bool got = mxMatch(c.code, name.c_str(), &sx) == 1;
      ASSERT_EQ(got, expect) << "pattern " << pat << " name " << name << " regex " << modelRegex(pat);
      ++compared;
      matched += got;
    }
  }
  // The generator must reach both outcomes often enough to mean something.
  EXPECT_GT(compared, 15000);
  EXPECT_GT(matched, 500);
}

// A second model for long names, where a backtracking regular expression
// would itself take exponential time: the pattern as tokens, matched by
// dynamic programming over (token, position). Only the forms the test below
// writes: a drive, literals, "*", "?" and "\\...\\".
struct Token {
  enum Kind { LIT, STAR, ONE, DIRWILD } kind;
  char c;
};

bool dpMatch(const std::vector<Token> &t, const std::string &name) {
  const size_t n = name.size(), m = t.size();
  // ok[i][j]: tokens i.. match name j..
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  ok[m][n] = 1;
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n + 1; j-- > 0;) {
      bool r = false;
      switch (t[i].kind) {
        case Token::LIT: r = j < n && name[j] == t[i].c && ok[i + 1][j + 1]; break;
        case Token::ONE: r = j < n && name[j] != '\\' && ok[i + 1][j + 1]; break;
        case Token::STAR: r = ok[i + 1][j] || (j < n && name[j] != '\\' && ok[i][j + 1]); break;
        case Token::DIRWILD:
          // "\" then any number of whole "dir\" components, ending on "\".
          if (j < n && name[j] == '\\') {
            r = ok[i + 1][j + 1];
            for (size_t k = j + 1; !r && k < n; ++k)
              if (name[k] == '\\') r = ok[i + 1][k + 1];
          }
          break;
      }
      ok[i][j] = r;
    }
  }
  return ok[0][0];
}

std::vector<Token> dpTokens(const std::string &p) {
  std::vector<Token> out;
  for (size_t i = 0; i < p.size();) {
    if (p.compare(i, 5, "\\...\\") == 0) {
      out.push_back({Token::DIRWILD, 0});
      i += 5;
    } else if (p[i] == '*') {
      out.push_back({Token::STAR, 0});
      ++i;
    } else if (p[i] == '?') {
      out.push_back({Token::ONE, 0});
      ++i;
    } else {
      out.push_back({Token::LIT, p[i++]});
    }
  }
  return out;
}

// Long names against patterns with many wildcards: backtracking runs long
// enough that the matcher remembers failed positions, and the answers must
// still be the model's.
TEST(MatchX, RememberedFailuresKeepTheAnswers) {
  std::mt19937 rng(7);
  specialChars sx = syntax();
  int matched = 0;
  for (int round = 0; round < 150; ++round) {
    std::string pat = rng() % 2 ? "D:\\" : "D:\\...\\";
    int toks = 4 + static_cast<int>(rng() % 6);
    for (int t = 0; t < toks; ++t) {
      pat += '*';
      pat += "AB"[rng() % 2];
      if (rng() % 3 == 0) pat += '?';
    }
    if (rng() % 2) pat += "\\...\\*B";
    if (rng() % 3 == 0) pat += '*';  // no fixed end: only the search decides
    Compiled c = compile(pat);
    ASSERT_EQ(c.rc, 0) << pat;
    const std::vector<Token> model = dpTokens(pat);
    for (int k = 0; k < 6; ++k) {
      std::string name = "D:";
      int comps = 1 + static_cast<int>(rng() % 3);
      for (int p = 0; p < comps; ++p) {
        name += "\\";
        int len = 20 + static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) name += rng() % 5 ? 'A' : 'B';
      }
      bool expect = dpMatch(model, name);
      ASSERT_EQ(mxMatch(c.code, name.c_str(), &sx) == 1, expect) << pat << " / " << name;
      matched += expect;
    }
  }
  EXPECT_GT(matched, 50);
}

// ---------------------------------------------------------------------------
// Differential test on the compiled code: a plain recursive reading of the
// operations, one rule each as the matcher's description gives it, with
// nothing skipped ahead of time. Random patterns (literals in both cases,
// "*", "?", classes with ranges and escapes, "\...\", drives, UNC names and
// names without either) are compiled, and random names, names made to match
// and near misses of those are matched both ways, in three syntaxes.

class ReferenceMatcher {
 public:
  ReferenceMatcher(const uint8_t *code, const std::string &name, const specialChars &sx)
      : code_(code), name_(name), sx_(sx) {}

  bool run() {
    uint16_t min;
    memcpy(&min, code_, 2);
    return name_.size() >= min && at(4, 0);
  }

 private:
  size_t n() const { return name_.size(); }
  bool sepAt(size_t q) const { return name_[q] == sx_.dirsep; }
  uint16_t len16(size_t pc) const {
    uint16_t v;
    memcpy(&v, code_ + pc + 1, 2);
    return v;
  }
  bool inClass(size_t pc, uint8_t b) const { return (code_[pc + 1 + b / 8] >> (b % 8)) & 1; }
  size_t next(size_t pc) const {
    if (code_[pc] == MX_LITERAL) return pc + 3 + len16(pc);
    if (code_[pc] == MX_CLASS) return pc + 1 + MX_CLASS_BYTES;
    return pc + 1;
  }

  // Whether the code from pc matches the name from np to its end; failed
  // pairs are remembered only to keep the reading quick.
  bool at(size_t pc, size_t np) {
    const uint64_t key = (uint64_t(pc) << 32) | np;
    if (failed_.count(key)) return false;
    const bool ok = step(pc, np);
    if (!ok) failed_.insert(key);
    return ok;
  }

  bool step(size_t pc, size_t np) {
    switch (code_[pc]) {
      case MX_END:
        return np == n();
      case MX_LITERAL: {
        const size_t len = len16(pc);
        return n() - np >= len && name_.compare(np, len, reinterpret_cast<const char *>(code_ + pc + 3), len) == 0 &&
               at(next(pc), np + len);
      }
      case MX_ONE:
        return np < n() && !sepAt(np) && at(next(pc), np + 1);
      case MX_CLASS:
        return np < n() && inClass(pc, static_cast<uint8_t>(name_[np])) && at(next(pc), np + 1);
      case MX_ANYRUN: {
        // Any run of characters up to the next separator; the operation
        // behind must be one the run can stand before.
        const uint8_t behind = code_[next(pc)];
        if (behind != MX_END && behind != MX_LITERAL && behind != MX_CLASS && behind != MX_ONE &&
            behind != MX_ANYRUN)
          return false;
        for (size_t q = np; q <= n(); ++q) {
          if (at(next(pc), q)) return true;
          if (q < n() && sepAt(q)) break;
        }
        return false;
      }
      case MX_DIRWILD:
        // Resumes on a separator: the one in front of the wildcard (no
        // directory) or any later one.
        for (size_t q = np > 0 ? np - 1 : 0; q < n(); ++q)
          if (sepAt(q) && at(next(pc), q)) return true;
        return false;
      case MX_ANYFS: {
        if (n() - np >= 2 && name_[np] == sx_.unc1 && name_[np + 1] == sx_.unc2) {
          const size_t server = name_.find(sx_.dirsep, np + 2);
          if (server == std::string::npos) return false;
          const size_t share = name_.find(sx_.dirsep, server + 1);
          return share != std::string::npos && at(next(pc), share);
        }
        return n() - np >= 2 && name_[np + 1] == sx_.drivesep && at(next(pc), np + 2);
      }
      default:
        ADD_FAILURE() << "unknown operation " << int(code_[pc]);
        return false;
    }
  }

  const uint8_t *code_;
  const std::string &name_;
  const specialChars &sx_;
  std::set<uint64_t> failed_;
};

// A name for the pattern: wildcards filled at random, so that many match.
std::string fillIn(const std::string &p, const specialChars &sx, std::mt19937 &rng) {
  const std::string sep(1, sx.dirsep);
  const std::string dirWild = sep + std::string(3, sx.maybedir) + sep;
  std::string out;
  size_t i = 0;
  if (p.size() >= 2 && sx.drivesep && p[1] == sx.drivesep) {
    out = std::isalpha(static_cast<unsigned char>(p[0])) ? p.substr(0, 2) : "E:";
    i = 2;
    if (i >= p.size() || p[i] != sx.dirsep) out += sep + "X" + sep;
  } else if (p.size() >= 2 && p[0] == sx.unc1 && p[1] == sx.unc2) {
    out = p.substr(0, 2);
    i = 2;
  } else {
    out = rng() % 2 && sx.drivesep ? "D:" : "\\\\S" + sep + "SH";
  }
  while (i < p.size()) {
    if (p.compare(i, dirWild.size(), dirWild) == 0) {
      out += sep;
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) out += "Qa" + sep;
      i += dirWild.size();
    } else if (p[i] == '*') {
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) out += "AbB."[rng() % 4];
      ++i;
    } else if (p[i] == '?' || p[i] == '%') {
      out += "Cc~"[rng() % 3];
      ++i;
    } else if (p[i] == '[') {
      out += p[i + 1] == '\\' ? p[i + 2] : p[i + 1];
      size_t close = p.find(']', i + 2);
      i = close == std::string::npos ? p.size() : close + 1;
    } else {
      out += p[i++];
    }
  }
  return out;
}

// A near miss: one byte changed, dropped, doubled or added, mostly near the
// end where the fixed tail of a pattern stands.
std::string nearMiss(std::string name, std::mt19937 &rng) {
  if (name.empty()) return "X";
  const size_t at = rng() % 2 ? name.size() - 1 - rng() % std::min<size_t>(name.size(), 4) : rng() % name.size();
  const char swaps[] = "AaBb.\\/:~X";
  switch (rng() % 4) {
    case 0: {
      const char c = name[at];
      name[at] = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                 : std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                 : swaps[rng() % (sizeof swaps - 1)];
      break;
    }
    case 1: name.erase(at, 1); break;
    case 2: name.insert(at, 1, name[at]); break;
    default: name += swaps[rng() % (sizeof swaps - 1)]; break;
  }
  return name;
}

TEST(MatchX, AgreesWithPlainReadingOfTheCode) {
  std::mt19937 rng(20261215);
  auto pick = [&](std::initializer_list<const char *> l) {
    return std::string(*(l.begin() + rng() % l.size()));
  };
  for (int type : {MX_SYNTAX_WINNT, 23, 18}) {
    specialChars sx{};
    ASSERT_EQ(mxGetSyntax(type, &sx), 0);
    auto withSep = [&](std::string s) {
      for (char &c : s)
        if (c == '\\' && type != MX_SYNTAX_WINNT) c = sx.dirsep;
      return s;
    };
    int compared = 0, matched = 0;
    for (int round = 0; round < 4000; ++round) {
      std::string pat = type == MX_SYNTAX_WINNT
                            ? pick({"D:\\", "?:\\", "*:\\", "\\", "", "D:", "d:\\", "\\\\S\\SH\\", "\\\\*\\*\\",
                                    "\\\\S", "\\\\S\\SH", "?:"})
                            : rng() % 3 ? withSep(pick({"\\", ""})) : "\\\\S" + withSep("\\SH\\");
      const int segs = static_cast<int>(rng() % 5);
      for (int s = 0; s < segs; ++s) {
        if (s > 0) pat += withSep(rng() % 3 == 0 ? "\\...\\" : "\\");
        const int toks = 1 + static_cast<int>(rng() % 4);
        for (int t = 0; t < toks; ++t)
          pat += pick({"A", "b", "B", "a", ".", "~", "$", "*", "*", "?", "?", ".TMP", "CACHE", "[AB]", "[-A]",
                       "[A-C]", "[a-c]", "[\\]]", "[A-z]", "[0-9]", "[C-A]", "[\\\\]", "AB*", "*.B"});
      }
      if (rng() % 4 == 0) pat += pick({"*", "?", "[AB]", ".TMP", "\\"});
      Compiled c;
      char buf[512];
      snprintf(buf, sizeof buf, "%s", pat.c_str());
      c.rc = mxCompile(buf, sizeof buf, c.code, sizeof c.code, &c.len, &sx, 0);
      if (c.rc != 0) continue;
      for (int k = 0; k < 24; ++k) {
        std::string name;
        if (k % 3 == 0) {
          name = fillIn(pat, sx, rng);
        } else if (k % 3 == 1) {
          name = nearMiss(fillIn(pat, sx, rng), rng);
        } else {
          name = type == MX_SYNTAX_WINNT ? pick({"D:", "E:", "d:", "\\\\S\\SH", "\\\\S", ""})
                                         : "\\\\S" + withSep(pick({"\\SH", "", "\\T"}));
          for (int s = static_cast<int>(rng() % 4); s > 0; --s) {
            name += sx.dirsep;
            for (int t = 1 + static_cast<int>(rng() % 3); t > 0; --t)
              name += pick({"A", "B", "a", "b", "-", ".", ".TMP", "AB", "]", "~", "0", "CACHE", ":"});
          }
        }
        const bool expect = ReferenceMatcher(c.code, name, sx).run();
        const bool got = mxMatch(c.code, name.c_str(), &sx) == 1;
        ASSERT_EQ(got, expect) << "syntax " << type << " pattern " << pat << " name " << name;
        ++compared;
        matched += got;
      }
    }
    // Both outcomes must come up often for the comparison to mean something.
    EXPECT_GT(compared, 80000) << "syntax " << type;
    EXPECT_GT(matched, 5000) << "syntax " << type;
    EXPECT_GT(compared - matched, 15000) << "syntax " << type;
  }
}

TEST(MatchX, ManyWildcardsCostWorkPolynomialInTheName) {
  specialChars sx = syntax();
  std::string longName = "D:\\" + std::string(400, 'A');
  std::string deepName = "D:";
  for (int i = 0; i < 200; ++i) deepName += "\\A";
  struct Case {
    std::string pattern;
    std::string name;
  } cases[] = {
      {"D:\\*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B", longName},
      {"D:\\*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?B", longName},
      {"D:\\...\\A\\...\\A\\...\\A\\...\\A\\...\\A\\...\\A\\...\\A\\...\\B", deepName},
      {"D:\\...\\*A*\\...\\*A*\\...\\*A*\\...\\*A*\\...\\*A*\\...\\B", deepName},
      // The same without a fixed end, and with literals that all occur in
      // the name: nothing rejects these names before the search itself.
      {"D:\\*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B*", longName},
      {"D:\\*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?B*", longName},
      {"D:\\*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*AB*", "D:\\AB" + std::string(400, 'A')},
      {"D:\\...\\A\\...\\A\\...\\A\\...\\A\\...\\A\\...\\A\\...\\A\\...\\B\\...\\*", deepName},
      {"D:\\...\\*A*\\...\\*A*\\...\\*A*\\...\\*A*\\...\\*A*\\...\\*B*", deepName},
  };
  for (const auto &c : cases) {
    Compiled k = compile(c.pattern);
    ASSERT_EQ(k.rc, 0) << c.pattern;
    EXPECT_EQ(mxMatch(k.code, c.name.c_str(), &sx), 0) << c.pattern;
    // Plain backtracking tries more positions on these than there are
    // atoms in the world; with the failure memo each wildcard costs at most
    // the square of the name's length.
    size_t wildcards = 1;
    for (size_t i = 0; i < c.pattern.size(); ++i)
      if (c.pattern[i] == '*' || c.pattern[i] == '?' || c.pattern.compare(i, 3, "...") == 0) ++wildcards;
    const size_t n = c.name.size() + 2;
    EXPECT_LE(mxLastMatchTries(), wildcards * n * n) << c.pattern;
  }
}

// More choice points than the matcher keeps on its own stack: the stack
// grows twice while every one of them stays open on the way to the match.
TEST(MatchX, ManyOpenChoicePointsGrowTheStack) {
  specialChars sx = syntax();
  std::string pat = "D:\\";
  std::string name = "D:\\";
  for (int i = 0; i < 50; ++i) {
    pat += "*A";
    name += "BA";
  }
  pat += "\\...\\*";
  Compiled c = compile(pat);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(mxMatch(c.code, (name + "\\X").c_str(), &sx), 1);
  EXPECT_EQ(mxMatch(c.code, (name + "\\Y\\Z").c_str(), &sx), 1);
  EXPECT_EQ(mxMatch(c.code, (name.substr(0, name.size() - 1) + "\\X").c_str(), &sx), 0);
}

TEST(MatchX, UniversalNamesOfNetworkAndOwnDrives) {
  vldtest::ScopedPlatform plat("C=/;D=/tmp,kind=cdrom;N=/tmp,kind=remote,remote=\\\\FILER\\PUB;"
                                "M=/tmp,kind=remote,remote=\\\\FILER\\OLD\\,medium=no");
  {
    std::unique_ptr<optionObject, void (*)(optionObject *)> options(
        new_optionObject(0, nullptr), delete_optionObject);
    vldtest::ScopedHook current(optSetCurrentObj, options.get());
    Compiled net = compile("N:\\DOCS\\*");
    EXPECT_EQ(decompile(net), "\\\\FILER\\PUB\\DOCS\\*");
    Compiled bare = compile("N:*.TXT");
    EXPECT_EQ(decompile(bare), "\\\\FILER\\PUB\\...\\*.TXT");
    // A remembered connection names its share too (without its final
    // backslash); a drive that is no network drive keeps its letter.
    EXPECT_EQ(decompile(compile("M:\\A\\*")), "\\\\FILER\\OLD\\A\\*");
    EXPECT_EQ(decompile(compile("D:\\A\\*")), "D:\\A\\*");
    char me[64];
    DWORD size = sizeof me;
    ASSERT_TRUE(GetComputerNameA(me, &size));
    Compiled own = compile(std::string("\\\\") + me + "\\C$\\TMP\\*");
    EXPECT_EQ(decompile(own), "C:\\TMP\\*");
    // Only a fixed drive's administrative share becomes its drive.
    EXPECT_EQ(decompile(compile(std::string("\\\\") + me + "\\D$\\TMP\\*")),
              std::string("\\\\") + me + "\\D$\\TMP\\*");
  }
  // Without an options object the pattern is compiled as written.
  EXPECT_EQ(decompile(compile("N:\\DOCS\\*")), "N:\\DOCS\\*");
}

TEST(MatchX, VerbWildcards) {
  const std::string any(1, 0x18), one(1, 0x19);
  struct Case {
    std::string pattern;
    std::string name;
    int match;
  } cases[] = {
      {any, "", 1}, {any, "ABC", 1}, {one + any, "", 0}, {one + any, "X", 1},
      {"A" + one, "AB", 1}, {"A" + one, "A", 0}, {"A" + one, "ABC", 0}, {"", "", 1},
      {"", "A", 0}, {"A" + any + "C", "ABBBC", 1}, {"A" + any + "C", "ABBBCD", 0},
      {any + any + "B" + any, "XXBYY", 1}, {any + "AB", "AAAB", 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(wildcardMatch(c.name.data(), c.name.size(), c.pattern.data(), c.pattern.size()), c.match)
        << c.name;
  // Many runs of 0x18 against a long name that does not match: no blow-up.
  // A matcher that backtracks into every earlier run takes exponentially
  // many steps; this one stays within one pass of the pattern per character.
  std::string hostile;
  for (int i = 0; i < 30; ++i) hostile += any + "A";
  hostile += "B";
  std::string name(3000, 'A');
  size_t steps = 0;
  EXPECT_EQ(wildcardMatch(name.data(), name.size(), hostile.data(), hostile.size(), &steps), 0);
  EXPECT_GT(steps, name.size());
  EXPECT_LE(steps, (name.size() + 1) * (hostile.size() + 1));
}

// Names in UTF-8: a "?" takes one character whatever its bytes, a literal
// character is matched whole, and a character class never takes a byte of a
// multi-byte character.
TEST(MatchX, Utf8NamesAreMatchedByCharacter) {
  vldtest::ScopedEnv page("VLDPLAT_CODEPAGE", "65001");
  platReloadSettings();
  const unsigned oldAnsi = psAnsiCodePage;
  psSelectCodePage();
  struct Case {
    const char *pattern;
    const char *name;
    bool match;
  } cases[] = {
      {"D:\\?BER\\*", "D:\\ÜBER\\F", true},
      {"D:\\?BER\\*", "D:\\ÜÜBER\\F", false},
      {"D:\\??BER\\*", "D:\\ÜBER\\F", false},
      {"D:\\*€", "D:\\PREIS €", true},
      {"D:\\日?語", "D:\\日本語", true},
      {"D:\\日?語", "D:\\日本本語", false},
      {"D:\\?", "D:\\😀", true},
      {"D:\\*?", "D:\\AÜ", true},
      {"D:\\ÌBER", "D:\\ÜBER", false},  // C3 8C is not C3 9C
      {"D:\\...\\ПРИВЕТ\\*", "D:\\A\\ПРИВЕТ\\F", true},
  };
  for (const auto &c : cases) EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  EXPECT_EQ(compile("D:\\[ÄÖ]").rc, MX_RC_DBCS_CLASS);

  const std::string any(1, 0x18), one(1, 0x19);
  struct Verb {
    std::string pattern, name;
    int match;
  } verbs[] = {
      {one + "BER", "ÜBER", 1},     {one + one + "BER", "ÜBER", 0}, {"A" + one, "A😀", 1},
      {any + "€", "PREIS €", 1},    {"\xc3\x8c" + any, "ÜBER", 0},   {"日" + one + "語", "日本語", 1},
  };
  for (const auto &v : verbs)
    EXPECT_EQ(wildcardMatch(v.name.data(), v.name.size(), v.pattern.data(), v.pattern.size()), v.match) << v.name;
  psAnsiCodePage = oldAnsi;
}

// The double-byte pages: a "?" takes a whole double-byte character, and a
// trail byte that is a backslash is never a separator.
TEST(MatchX, DoubleByteNamesAreMatchedByCharacter) {
  struct Case {
    unsigned page;
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {932, "D:\\?\\*", "D:\\\x95\x5c\\F", true},          // 表 is one character, its 0x5C no separator
      {932, "D:\\*\\F", "D:\\\x95\x5c\\F", true},
      {932, "D:\\??\\*", "D:\\\x95\x5c\\F", false},
      {950, "D:\\\xb3\x5c?", "D:\\\xb3\x5c\xa5\x5c", true},   // 許 and 功
      {949, "D:\\?A", "D:\\\x81\x41" "A", true},                // 갂 then A
      {949, "D:\\*A", "D:\\\x81\x41", false},                   // its trail byte is no A
      {936, "D:\\\xd6\xd0*", "D:\\\xd6\xd0\xce\xc4", true},
  };
  const unsigned oldAnsi = psAnsiCodePage;
  for (const auto &c : cases) {
    vldtest::ScopedCodePage page(c.page);
    psAnsiCodePage = 0;
    EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.page << " " << c.pattern;
  }
  {
    vldtest::ScopedCodePage page(932);
    psAnsiCodePage = 0;
    const std::string one(1, 0x19);
    const std::string name = "\x95\x5c\x83\x5c";  // 表ソ
    EXPECT_EQ(wildcardMatch(name.data(), name.size(), (one + one).data(), 2), 1);
    EXPECT_EQ(wildcardMatch(name.data(), name.size(), (one + one + one).data(), 3), 0);
  }
  psAnsiCodePage = oldAnsi;
}

} // namespace
