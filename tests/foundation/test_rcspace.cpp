// The return-code space: every code is defined once, in vdrc.h, and a value
// carries two names only where two subsystems give it two meanings. The test
// reads the header's definitions and compares the values that carry more
// than one name with the table of meanings the system allows.
#include "vdrc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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
};

// The values of the shared meanings stay what peers and front ends expect.
static_assert(RC_STRING_TOO_LONG == 113 && RC_RESTORE_BUSY == 113 && FS_RC_UNKNOWN_KIND == 113);
static_assert(CTC_RC_NO_FS == 124 && FIO_RC_NO_DELIMITER == 124);
static_assert(FIO_RC_READ_ERROR == 152 && RC_OBJ_VANISHED == 152);
static_assert(RC_SYSTEM_ERROR == 131 && GUI_RC_NOTHING_TO_LOAD == 131);
static_assert(RST_SKIP_OBJECT == 144 && GUI_RC_BUSY == 144);
static_assert(RC_QUERY_STOPPED == 907 && RST_RETRY_MOUNT == 907);

struct Definition {
  std::string name;
  int value;
  int line;
};

// Every line of the header that mentions constexpr must be one definition
// "constexpr int NAME = VALUE;" with a literal value, so that nothing escapes
// the check (no lists, no aliases inside the header).
std::vector<Definition> readDefinitions(std::vector<std::string> *malformed) {
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  std::string path = std::string(src ? src : ".") + "/client/foundation/base/vdrc.h";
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

}  // namespace
