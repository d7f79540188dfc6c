// The options trace and the dumps: every value shows where it came from
// (defaults, the options file, the server, forced by the server, the
// command line), the dumps hold the private data and every field of the
// value record, and the password never reaches either.

#include "scoped_options.h"
#include "trace_capture.h"

#include "optparse.h"
#include "optshtab.h"
#include "procopts.h"
#include "trace.h"
#include "veqopqry.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <string>

using vldtest::ScopedOptions;
using vldtest::TraceCapture;

namespace {

constexpr uint16_t kChangingRetries = 141;  // the server may set it
constexpr uint16_t kScrollLines = 346;      // the server may set it

// Runs a dump function into a temporary file and returns what it wrote, since the dumps accept
// only a stream.
std::string dumpToText(void (*fn)(optionObject *, FILE *), optionObject *obj) {
  FILE *f = std::tmpfile();
  if (!f) return "";
  fn(obj, f);
  std::string text;
  // A stream must be repositioned between writing and reading; this also flushes the dump's
  // buffered output.
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The option's line of the trace, or "" when it has none.
std::string lineOf(const std::string &text, const std::string &name) {
  // The whitespace before the name and the space after it keep the name from matching inside a
  // longer one. The name enters the pattern unescaped, so it must not contain regex characters.
  std::regex re("[^\\n]*\\s" + name + " [^\\n]*");
  std::smatch m;
  return std::regex_search(text, m, re) ? m.str() : "";
}

// Prepares one option for each source, so that a single trace can show them all. The defaults are
// set first because the later calls replace individual values.
class OptDump : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_EQ(optSetDefaults(opts.object(), 1), 0);
    obj = opts.object();
    ASSERT_EQ(optParseOptionLine(obj, "COMPRESSION YES", 1, SRC_FILE), 0);
    ASSERT_EQ(optParseOptionLine(obj, "SERVERNAME FROMAPPL", 1, SRC_APPL), 0);
    // The last argument tells whether the server forces the value: with 0 the trace shows Server
    // as the source, with 1 on the next call SrvFrce.
    ASSERT_EQ(optApplyServerOption(obj, kChangingRetries, "2", 0), 0);
    ASSERT_EQ(optApplyServerOption(obj, kScrollLines, "33", 1), 0);
    // The mixed case makes the typed and the upper-case spelling differ, so the tests can search
    // for both.
    char pw[] = "Sup3rSecretPw";
    ASSERT_EQ(optSetPassword(obj, pw), 0);
  }
  ScopedOptions opts;
  // Borrowed from opts, which must outlive it; SetUp fills it before each test body.
  optionObject *obj = nullptr;
};

} // namespace

TEST_F(OptDump, SlotsAreFilled) {
  EXPECT_EQ(obj->optTraceAll, &optTraceAll);
  EXPECT_EQ(obj->optDumpPrivate, &optDumpPrivate);
  EXPECT_EQ(obj->optDumpValues, &optDumpValues);
}

// The source strings include their padding because the search also expects the closing parenthesis
// right after them, as in "Src(0x01=File   )".
TEST_F(OptDump, TraceAllShowsEachValuesSource) {
  TraceCapture trace;  // trace output on before the call: sources shown
  obj->optTraceAll(obj);
  const std::string text = trace.traceText();
  struct Case {
    const char *name;
    const char *source;
    const char *value;
  } cases[] = {
      {"compression", "0x01=File   ", "Yes"},
      {"servername", "0x08=Appl   ", "FROMAPPL"},
      {"changingretries", "0x02=Server ", "2"},
      {"scrolllines", "0x04=SrvFrce", "33"},
      {"tcpport", "0x00=Default", "1500"},  // a port is never grouped
  };
  for (const Case &c : cases) {
    const std::string line = lineOf(text, c.name);
    // Stops at a missing line and prints the whole trace, since the searches below would only
    // report an empty string.
    ASSERT_FALSE(line.empty()) << c.name << "\n" << text;
    EXPECT_NE(line.find(std::string("Src(") + c.source + ")"), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(" ") + c.value), std::string::npos) << line;
  }
  // The server may set compression but not the port.
  EXPECT_NE(lineOf(text, "compression").find("SrvCanOvrRde(Y)"), std::string::npos);
  EXPECT_NE(lineOf(text, "tcpport").find("SrvCanOvrRde(N)"), std::string::npos);
  for (const char *h : {"##### COMMUNICATIONS OPTIONS #####", "##### SCHEDULE OPTIONS #####",
                        "##### GENERAL OPTIONS #####", "##### DOMAIN OPTIONS #####", "##### HSM OPTIONS #####",
                        "##### CAD/DIAGENT OPTIONS #####",
                        "##### PRIVILEGE CLASSES ALLOWED REMOTE CLIENT ACCESS #####\n   ACCESS\n   OWNER\n   POLICY\n   SYSTEM\n"})
    EXPECT_NE(text.find(h), std::string::npos) << h;
  EXPECT_NE(lineOf(text, "commmethod").find("TCP/IP"), std::string::npos);
  EXPECT_EQ(text.find("Sup3rSecretPw"), std::string::npos);
  EXPECT_EQ(text.find("SUP3RSECRETPW"), std::string::npos);
  // Tracing was on before the call and must stay on; the test that starts with tracing off checks
  // the opposite.
  EXPECT_TRUE(trIsEnabled());
}

// The method shown, and the options listed under it, follow the code that
// COMMMETHOD stores.
TEST_F(OptDump, TraceAllShowsTheStoredCommunicationMethod) {
  struct Case {
    const char *line;
    const char *shown;
    const char *option;  // one option of that method
  } cases[] = {
      {"COMMMETHOD SNALU6.2", "SNA LU6.2", "cpicmodename"},
      {"COMMMETHOD IPXSPX", "IPX/SPX", "ipxsocket"},
      {"COMMMETHOD NETBIOS", "NETBIOS", "netbiosname"},
      {"COMMMETHOD NAMEDPIPES", "Named Pipe", "namedpipename"},
  };
  for (const Case &c : cases) {
    // Parsing the statement again replaces the method left by the previous round.
    ASSERT_EQ(optParseOptionLine(obj, c.line, 1, SRC_FILE), 0) << c.line;
    // A new capture for each round keeps the trace of one method from satisfying the checks for
    // another.
    TraceCapture trace;
    obj->optTraceAll(obj);
    const std::string text = trace.traceText();
    EXPECT_NE(lineOf(text, "commmethod").find(c.shown), std::string::npos) << c.line << "\n" << text;
    EXPECT_FALSE(lineOf(text, c.option).empty()) << c.line << "\n" << text;
    // The TCP/IP port is listed only under its own method, so its line has to disappear here.
    EXPECT_TRUE(lineOf(text, "tcpport").empty()) << c.line;
  }
  // The code is stored directly, bypassing the option parser, to reach the branch for a method
  // without a name.
  obj->values->commMethod = 42;
  TraceCapture trace;
  obj->optTraceAll(obj);
  EXPECT_NE(lineOf(trace.traceText(), "commmethod").find("INVALID"), std::string::npos);
}

TEST_F(OptDump, TraceAllWithoutSourcesWhenTraceWasOffAndTurnsItOffAgain) {
  TraceCapture trace;
  // This has to follow the capture, which turns tracing on when it is constructed.
  trDisable();
  obj->optTraceAll(obj);
  const std::string text = trace.traceText();
  const std::string line = lineOf(text, "scrolllines");
  ASSERT_FALSE(line.empty()) << text;
  EXPECT_EQ(line.find("Src("), std::string::npos) << line;
  EXPECT_NE(line.find(" 33"), std::string::npos) << line;
  // The lines were written although tracing was off, so the call turns it on for itself and must
  // restore the old state.
  EXPECT_FALSE(trIsEnabled());
}

TEST_F(OptDump, DumpValuesHasEveryFieldButThePassword) {
  // Gives the include-exclude list a statement, which the checks at the end of this test look for.
  ASSERT_EQ(optParseOptionLine(obj, "EXCLUDE C:\\TEMP\\*", 1, SRC_FILE), 0);
  const std::string text = dumpToText(obj->optDumpValues, obj);
  const std::string dashes(50, '-');
  // Searching backwards from position 0 can match only at the start, so this tests that the dump
  // begins with the heading.
  EXPECT_EQ(text.rfind(dashes + "\nClient Options: \n" + dashes + "\n", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("\ncompression       yes\n"), std::string::npos);
  EXPECT_NE(text.find("\nserverName        >FROMAPPL<\n"), std::string::npos);
  EXPECT_NE(text.find("\nScrollLines       33\n"), std::string::npos);
  // The value the server set through changingretries appears under the field name maxRetries.
  EXPECT_NE(text.find("\nmaxRetries        2\n"), std::string::npos);
  // The field is a pointer whose value changes between runs, so only its form is checked.
  EXPECT_TRUE(std::regex_search(text, std::regex("\nfileInExList      0x[0-9a-f]+\n")));
  EXPECT_NE(text.find("\nremoteAccessMask  65535\n"), std::string::npos);
  // The password field is left out by name as well, not merely shown empty.
  EXPECT_EQ(text.find("curVerifier"), std::string::npos);
  EXPECT_EQ(text.find("SUP3RSECRETPW"), std::string::npos);
  EXPECT_EQ(text.find("Sup3rSecretPw"), std::string::npos);
  // The statement list.
  const size_t list = text.find("file include exclude list\n");
  // Must stop the test when the heading is missing, because substr would throw on npos.
  ASSERT_NE(list, std::string::npos);
  // The patterns leave open what may vary: the line number, which may be negative, the address,
  // and the exact stored spelling of the path around TEMP.
  EXPECT_TRUE(std::regex_search(text.substr(list),
                                std::regex("    lineNumber -?\\d+ mode 2 exclude func 1 all\n"
                                           "    rawForm 0x[0-9a-f]+ >[^<]*TEMP[^<]*< pattern\\[0\\] \\d+\n")))
      << text.substr(list);
}

TEST_F(OptDump, DumpPrivateNamesTypeAndEnvironment) {
  const std::string text = dumpToText(obj->optDumpPrivate, obj);
  // The text stops before the value of validMode, so that value is not fixed by this test.
  EXPECT_EQ(text.rfind("optionObject Private Data: \nclitype = ctCLBackup clientType = CLIENT_BACKUP validMode = ", 0),
            0u)
      << text;
  EXPECT_NE(text.find("environment = { ENV_WINNT ENV_MBCS ENV_LARGEBUFFERS }\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Booleans optionsAllocated "), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("\nLastNotAllLocal 0x[0-9a-f]+\n$")));
}

TEST_F(OptDump, NullObjectOrStreamWritesNothing) {
  const std::string a = dumpToText(optDumpValues, nullptr);
  const std::string b = dumpToText(optDumpPrivate, nullptr);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  // These two calls have no result to compare; returning without a crash is the check.
  optDumpValues(obj, nullptr);
  optDumpPrivate(obj, nullptr);
}
