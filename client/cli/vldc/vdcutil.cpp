// Console services of the console client: the one table that turns return
// codes into messages, the reply prompt, confirmation, paged output with
// its scroll prompt, the media-wait prompt and the options-file error
// report. Reads the console only through the reply prompt; owns no state
// but the console size the paged output uses.

#include "vdcutil.h"

#include "commopt.h"
#include "connoecho.h"
#include "console.h"
#include "codepage.h"
#include "cuopt.h"
#include "ntutil.h"
#include "procopts.h"
#include "session.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcctx.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winsock.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct RcMessage {
  int rc;
  int message;
};

// Return code -> message. Codes without a row show 14014.
const RcMessage kRcMessages[] = {
    {1, 1301},     {2, 1302},     {3, 1303},     {4, 1304},     {5, 1305},     {6, 1306},     {7, 1307},
    {8, 1308},     {9, 1309},     {10, 1310},    {11, 1311},    {12, 1312},    {13, 1313},    {14, 1314},
    {15, 1315},    {16, 1316},    {17, 1317},    {18, 1318},    {20, 1320},    {21, 1321},    {22, 1322},
    {23, 1323},    {24, 1238},    {25, 1237},    {26, 1326},    {27, 1353},    {29, 1329},    {30, 1362},
    {32, 1248},    {38, 1330},    {51, 1351},    {52, 1352},    {53, 1353},    {54, 1354},    {55, 1355},
    {56, 1356},    {57, 1357},    {58, 1358},    {59, 1359},    {61, 1361},    {62, 1362},    {63, 1363},
    {64, 1365},    {65, 1364},    {66, 1366},    {67, 1368},    {69, 1369},    {70, 1367},    {101, 1074},
    {102, 1030},   {104, 14005},  {105, 14006},  {106, 14007},  {107, 14011},  {108, 14012},  {110, 14013},
    {111, 14009},  {112, 14008},  {113, 1234},   {114, 14034},  {115, 14015},  {116, 14016},  {117, 14009},
    {118, 14017},  {119, 14018},  {120, 14019},  {122, 14020},  {124, 14000},  {125, 1221},   {126, 14029},
    {127, 14030},  {128, 14031},  {129, 14032},  {130, 14033},  {131, 1028},   {132, 1220},   {133, 14001},
    {136, 1026},   {137, 1025},   {138, 1501},   {152, 11116},  {153, 11117},  {154, 1225},   {155, 11118},
    {156, 1000},   {158, 14004},  {160, 1500},   {161, 1502},   {162, 14021},  {163, 14022},  {164, 14023},
    {165, 14024},  {166, 14025},  {167, 14028},  {171, 14010},  {173, 1116},   {174, 1023},   {178, 1265},
    {179, 1266},   {184, 1105},   {185, 1115},   {186, 1104},   {187, 1103},   {188, 1096},   {189, 1128},
    {190, 1129},   {191, 1267},   {192, 1268},   {193, 14038},  {194, 14039},   {210, 1410},   {211, 1411},   {255, 1412},   {264, 1056},
    {265, 14036},  {266, 1058},   {267, 1448},   {268, 1449},   {292, 1504},   {294, 1505},   {295, 1506},
    {297, 1508},   {298, 1509},   {500, 1029},   {600, 14003},  {601, 14002},  {816, 1807},   {821, 1269},
    {828, 1260},   {924, 1904},   {-50, 1017},   {-51, 1031},   {-52, 1032},   {-53, 1033},   {-54, 1034},
    {-55, 1024},   {-151, 1010},  {-152, 1011},  {-153, 1012},  {-155, 1014},  {-158, 1018},  {-159, 1019},
    {-160, 1020},  {-161, 1021},  {-190, 1865},  {-201, 1842},  {-202, 1843},  {-203, 1844},  {-204, 1845},
    {-205, 1846},  {-206, 1847},  {-207, 1848},  {-208, 1849},  {-209, 1850},  {-210, 1851},  {-211, 1852},
    {-212, 1853},  {-213, 1854},  {-214, 1857},  {-215, 1856},  {-216, 1858},  {-218, 1859},  {-219, 1860},
    {-220, 1296},  {-221, 1297},  {-222, 1298},  {-226, 1861},  {-227, 1299},  {-254, 1092},  {-300, 1400},
    {-301, 1401},  {-302, 1402},  {-303, 1403},  {-304, 1404},  {-305, 1048},  {-306, 1047},  {-307, 1049},
    {-401, 1452},  {-402, 1453},  {-406, 1450},  {-407, 1464},  {-408, 1460},  {-409, 1461},  {-410, 1462},
    {-411, 1463},  {-412, 1456},  {-413, 1459},  {-414, 1451},  {-415, 1458},  {-416, 1457},  {-417, 1465},
    {-418, 1467},  {-419, 1468},  {-420, 1470},  {-421, 1471},  {-422, 1466},  {-450, 1473},  {-451, 1474},
    {-452, 1475},  {VDC_RC_NOT_AVAILABLE, 11997},
};

constexpr size_t kReplyLine = 80;
constexpr size_t kReplySize = 10;
constexpr size_t kMaxReplies = 8;
constexpr size_t kPagedMax = 2048;
// Writes the message to the outputs the destinations name: the console and
// the error log, and the server's event log when the session takes events.
void showError(int msg, sessObj *session, void *context, const NlArg *args, size_t count) {
  cuLogEventArgs(session && context ? 31 : 15, session, msg, args, count);
}

// Whether an object's progress line is open on standard output.
bool g_lineOpen = false;


// Why a TCP/IP connection to the server failed, in the user's words, from
// the result and the method's last socket error; "" when the result is no
// connection failure. A program that takes the first connection but does
// not speak this protocol (it closes at once, resets, or answers something
// else) is "not a VELD server"; once a VELD server has answered the session,
// a connection that ends names how it ended.
std::string connectionCause(int rc, sessObj *s) {
  const OptionValues *v = s && s->sessGetOptions ? s->sessGetOptions(s) : nullptr;
  // Without an address there is nowhere to name: the code's message says it.
  if (!v || (v->commMethod != COMM_TCPIP && v->commMethod != COMM_TCPIP_SSL) || !v->tcpServerAddr[0]) return "";
  CommObj *c = s->sessGetCommObj ? s->sessGetCommObj(s) : nullptr;
  const int err = c ? c->lastError : 0;
  // The server's name comes with its answer to the first exchange, and stays.
  const char *server = s->sessGetString ? s->sessGetString(s, sessServerName) : nullptr;
  const bool answered = server && server[0];
  if (rc == RC_COMM_HOST_UNKNOWN) return "the address cannot be resolved";
  // A program that answered the sign-on's exchange is a VELD server: a
  // later answer out of turn is the protocol fault its own message names.
  if (rc == RC_PROTOCOL_VIOLATION)
    return s->sessIsSignedOn(s) || answered ? "" : "the program there does not answer as a VELD server";
  if (rc != RC_COMM_SOCKET_ERROR && rc != RC_COMM_ABORTED && !(rc <= -50 && rc >= -59)) return "";
  switch (err) {
  case WSAECONNREFUSED: return "connection refused (no server is listening there)";
  case WSAETIMEDOUT: return "the connection timed out (the server does not answer)";
  case WSAENETUNREACH: return "the network is unreachable";
  case WSAEHOSTUNREACH: return "the host is unreachable";
  case 0:
    return answered ? "the server closed the connection" : "the program there does not answer as a VELD server";
  case WSAECONNRESET:
    return answered ? "the connection was reset (the server or the network ended it)"
                    : "the program there does not answer as a VELD server";
  case WSAECONNABORTED:
    return answered ? "the connection was aborted" : "the program there does not answer as a VELD server";
  default: return "";
  }
}

bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

std::string vdcShortName(const std::string &name, size_t room) {
  constexpr size_t kMark = 3;  // "..."
  if (name.size() <= room || room <= kMark + 2) return name;
  auto continuation = [&](size_t i) { return i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
  size_t head = (room - kMark) / 3;
  while (head > 0 && continuation(head)) --head;
  size_t tail = name.size() - (room - kMark - head);
  while (tail < name.size() && continuation(tail)) ++tail;
  return name.substr(0, head) + "..." + name.substr(tail);
}

void vdcLineOpened() { g_lineOpen = true; }
void vdcLineEnded() { g_lineOpen = false; }

void vdcEndOpenLine() {
  if (!g_lineOpen) return;
  g_lineOpen = false;
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

int vdcErrorMessage(int rc) {
  switch (rc) {
  case 0:
  case RC_FINISHED:
  case RST_SKIP_OBJECT:
  case RC_SKIP_OBJECT:
  case RC_FS_OTHER_CODEPAGE:  // said by the file layer, with both pages
    return 0;
  default:
    break;
  }
  for (const RcMessage &m : kRcMessages)
    if (m.rc == rc) return m.message;
  return -1;
}

void vdcReportConnection(int rc, sessObj *session, void *context) {
  // A connection that failed names the server's address and port and why,
  // on the console and in the error log alike.
  if (const std::string cause = connectionCause(rc, session); !cause.empty()) {
    const OptionValues *v = session->sessGetOptions(session);
    const NlArg where[3] = {nlArg(static_cast<const char *>(v->tcpServerAddr)),
                            nlArg(static_cast<unsigned>(v->tcpPortNum)), nlArg(cause.c_str())};
    showError(MSG_1044_COULD_NOT_CONNECT_TO, session, context, where, 3);
  }
  // An address that cannot be resolved because none is set: the user is
  // told which option names it.
  if (rc == RC_COMM_HOST_UNKNOWN && session) {
    const OptionValues *v = session->sessGetOptions(session);
    if (v && (v->commMethod == COMM_TCPIP || v->commMethod == COMM_TCPIP_SSL) && !v->tcpServerAddr[0])
      showError(MSG_1124_NO_SERVER_ADDRESS_IS, session, context, nullptr, 0);
  }
}

void ProcessError(int rc, sessObj *session, const char *objectName, const char *insert1, const char *insert2,
                  void *context, const char *sourceFile, int sourceLine) {
  if (trIsActive())
    trLogPrintf(__FILE__, __LINE__, TR_ENTER, "ProcessError: rc=%d, from=%s(%d)\n", rc,
                sourceFile ? sourceFile : "", sourceLine);
  // A path too long to be taken is named by its start and end: the line
  // says which object and why, not the object's every folder.
  const std::string name = rc == RC_PATH_TOO_LONG ? vdcShortName(objectName ? objectName : "")
                                                  : std::string(objectName ? objectName : "");
  if (rc == RC_NO_STORED_PASSWORD) {
    // The catalogue's text of 1503 names no server: it takes no insert.
    nlFprintf(stderr, MSG_1503_SERVER_REFUSED_THIS_NODES);
    return;
  }
  int msg = vdcErrorMessage(rc);
  if (msg == 0) return;
  vdcReportConnection(rc, session, context);
  const bool withCode = msg < 0 || rc == 115;
  if (msg < 0) msg = MSG_14014_UNEXPECTED_ERROR_OCCURRED_RETURN;
  NlArg args[4] = {nlArg(name.c_str()), nlArg(insert1 ? insert1 : ""), nlArg(insert2 ? insert2 : ""),
                   nlArg(rc)};
  size_t count = 3;
  if (rc == CTC_RC_NO_FS || rc == RC_NO_SUCH_DRIVE || rc == RC_DUPLICATE_LABEL || rc == RC_NO_VOLUME_LABEL) count = 1;
  else if (withCode) count = 4;
  showError(msg, session, context, args, count);
}

int vdcReadReply(char *buffer, size_t length) {
  char line[kReplyLine + 2] = "";
  std::fflush(stdout);
  vdcCheckBreak();
  const bool ended = vdcReadConsoleLine(line, sizeof line) == nullptr;
  if (ended) line[0] = '\0';
  vdcCheckBreak();
  size_t n = std::strcspn(line, "\r\n");
  line[n] = '\0';
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  std::snprintf(buffer, length, "%s", p);
  return ended ? -1 : 0;
}

int vdcReadKey() {
  std::fflush(stdout);
  ConsoleNoEcho keys;
  if (!keys.active()) {
    // No terminal: the reply is the first character of the next line.
    char reply[kReplySize + 1] = "";
    if (vdcReadReply(reply, sizeof reply) != 0) return -1;
    return static_cast<unsigned char>(reply[0]);
  }
  for (;;) {
    while (!vdcAwaitKeyOrBreak()) vdcCheckBreak();
    const int key = _getch();
    if (key < 0) return -1;
    if (key == 0 || key == 224) {
      (void)_getch();  // an extended key counts as a key all the same
      return ' ';
    }
    return key;
  }
}

namespace {

// How long the terminal goes unlooked at between two objects, at most.
constexpr int64_t kQuitLookMs = 10;

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

namespace {

int64_t (*g_flushClock)() = nullptr;
int64_t g_lastFlush = 0;

} // namespace

void vdcSetFlushClockForTest(int64_t (*clock)()) {
  g_flushClock = clock;
  g_lastFlush = 0;
}

void vdcFlushSoon() {
  const int64_t t = g_flushClock ? g_flushClock() : steadyMs();
  if (t - g_lastFlush < kVdcFlushMs) return;
  g_lastFlush = t;
  std::fflush(stdout);
}

bool vdcQuitAsked(int64_t *lastLook, bool now) {
  const int64_t t = steadyMs();
  if (!now && t - *lastLook < kQuitLookMs) return false;
  *lastLook = t;
  int key = 0;
  if (!psKeyPressed(&key) || (key != 'q' && key != 'Q')) return false;
  nlPrintf(MSG_11350_PRESS_Q_AGAIN_TO);
  std::fflush(stdout);
  key = _getch();
  return key == 'q' || key == 'Q';
}

int vdcCheckBraces(const char *operand) {
  const std::string text = operand;
  if (text.empty() || text[0] != '{') return 0;
  const size_t close = text.find('}');
  const char quote = text.size() > 1 && (text[1] == '"' || text[1] == '\'') ? text[1] : 0;
  if (close != std::string::npos && (!quote || text.find(quote, 2) != std::string::npos)) return 0;
  nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, operand);
  return -1;
}

int vdcParseNumber(const char *text, long *value) {
  if (!text || !std::isdigit(static_cast<unsigned char>(text[0]))) return 1;
  char *end = nullptr;
  errno = 0;
  const long whole = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || whole < 0) return 1;
  const double asFloat = std::strtod(text, &end);
  if (*end != '\0' || asFloat != static_cast<double>(whole)) return 1;
  *value = whole;
  return 0;
}

int vdcPrompt(int messageNumber) {
  std::fflush(stdout);
  char letters[kMaxReplies + 8] = "";
  if (nlGetMsgResponse(messageNumber, letters, sizeof letters) != 0) letters[0] = '\0';
  letters[kMaxReplies] = '\0';
  for (char *p = letters; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  std::string valid;
  for (const char *p = letters; *p; ++p) {
    if (!valid.empty()) valid += ", ";
    if (*p == '\n') valid += nlGetMsgPtr(MSG_11292_ENTER);
    else valid += *p;
  }
  // A prompt that takes any key reads one key, without Enter.
  if (std::strchr(letters, '*') && !std::strchr(letters, '\n')) {
    const int key = vdcReadKey();
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (key < 0) return VDC_REPLY_EOF;
    const int upper = std::toupper(key);
    for (int i = 0; letters[i]; ++i)
      if (letters[i] != '*' && letters[i] == upper) return i + 1;
    return key + 256;
  }
  // End of input gives the same empty reply every time; stop asking then.
  for (;;) {
    char reply[kReplySize + 1] = "";
    const bool ended = vdcReadReply(reply, sizeof reply) != 0;
    const int first = std::toupper(static_cast<unsigned char>(reply[0]));
    for (int i = 0; letters[i]; ++i) {
      const char l = letters[i];
      if (l == '\n' && reply[0] == '\0') return i + 1;
      if (l == '*' && reply[0] != '\0') return static_cast<unsigned char>(reply[0]) + 256;
      long n = 0;
      if (l == '#' && std::isdigit(first) && vdcParseNumber(reply, &n) == 0) return static_cast<int>(-n);
      if (first != 0 && l == first) return i + 1;
    }
    if (ended) return VDC_REPLY_EOF;
    nlFprintf(stdout, MSG_11165_PLEASE_ANSWER_WITH_ONE, valid.c_str());
  }
}

int vdcConfirm() {
  nlFprintf(stdout, MSG_11166_DO_YOU_WANT_TO);
  std::fflush(stdout);
  return vdcPrompt(MSG_11166_DO_YOU_WANT_TO) == 1 ? 1 : 0;
}

int vdcScrollCheck(int *lineCount, int *clearFlag, int *continuous, int) {
  const CmdContext *c = vdcContext();
  const OptionValues *v = c->options ? c->options->values : nullptr;
  if (!v || !v->PromptOnScroll || *continuous || *lineCount < v->ScrollLines) return 0;
  *clearFlag = 1;
  nlFprintf(stdout, MSG_11320_MORE_FOLLOWS);
  const int reply = vdcPrompt(MSG_11320_MORE_FOLLOWS);
  *lineCount = 0;
  if (reply == 1 || reply == VDC_REPLY_EOF) return RC_ABORT_BY_USER;
  if (reply == 2) {
    nlFprintf(stdout, MSG_11322_REST_OF_LISTING_FOLLOWS);
    *continuous = 1;
  }
  return 0;
}

namespace {

// The heading of a listing's page, by the command that lists.
void pageHeading(const CmdContext *c) {
  int first = 0;
  if (c->command == VDC_QUERY && c->subcommand == VDC_SUB_BACKUP) first = MSG_11017_SIZE_BACKUP_DATE_TIME;
  else if (c->command == VDC_QUERY && c->subcommand == VDC_SUB_ARCHIVE) first = MSG_11015_SIZE_ARCHIVE_DATE_TIME;
  else if (c->command == VDC_QUERY && c->subcommand == VDC_SUB_ACCESS) first = MSG_11009_TYPE_NODE_OWNER_PATH;
  else if (c->command == VDC_DELETE && c->subcommand == VDC_SUB_ACCESS) first = MSG_11011_NUM_TYPE_NODE_OWNER;
  if (first) {
    nlPrintf(first);
    nlPrintf(first + 1);
    return;
  }
  const bool restartable = (c->command == VDC_QUERY || c->command == VDC_CANCEL) && c->subcommand == VDC_SUB_RESTORE;
  if (restartable || c->command == VDC_RESTORE) nlPrintf(MSG_11560_RESTARTABLE_RESTORES);
}

} // namespace

int vdcPagedOutput(const char *text, int kind, int *lineCount) {
  if (!text || !*text) return 999;
  CmdContext *c = vdcContext();
  int rows = 0, cols = 0;
  vdcConsoleSize(&rows, &cols);
  std::string t(text, std::min(std::strlen(text), kPagedMax));
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  const size_t width = cols > 0 ? static_cast<size_t>(cols) : 79;
  size_t pos = 0;
  int cleared = 0;
  do {
    // A line is cut at the console's width, never inside a character of
    // the page: a double-byte character is as many columns wide as bytes.
    size_t piece = 0;
    while (pos + piece < t.size()) {
      const size_t next = static_cast<size_t>(platCharLength(CP_ACP, t.c_str() + pos + piece, t.size() - pos - piece));
      if (piece + next > width && piece > 0) break;
      piece += next;
    }
    const int continuousBefore = c->scrollContinuous;
    if (!ntStdoutRedirected()) {
      if (vdcScrollCheck(lineCount, &cleared, &c->scrollContinuous, kind) == RC_ABORT_BY_USER)
        return RC_ABORT_BY_USER;
    }
    if (*lineCount == 0 && !(c->scrollContinuous && !continuousBefore)) {
      if (cleared) vdcClearScreen();
      pageHeading(c);
    }
    std::printf("%.*s\n", static_cast<int>(piece), t.c_str() + pos);
    ++*lineCount;
    pos += piece;
  } while (pos < t.size());
  std::fflush(stdout);
  return 0;
}

int vdcMediaWaitPrompt(const char *objectName, const char *text1, const char *text2, int offerThird,
                       int offerFourth) {
  nlFprintf(stdout, MSG_11381_SERVER_IS_WAITING_FOR);
  nlFprintf(stdout, MSG_11382);
  nlFprintf(stdout, MSG_11383_OBJECT, objectName ? objectName : "");
  nlFprintf(stdout, MSG_11384_VOLUME, text1 ? text1 : "");
  nlFprintf(stdout, MSG_11385_LIBRARY, text2 ? text2 : "");
  nlFprintf(stdout, MSG_11401_CHOOSE_ONE_OF);
  nlFprintf(stdout, MSG_11387_WAIT_FOR_VOLUME);
  nlFprintf(stdout, MSG_11388_WAIT_FOR_VOLUME_WITHOUT);
  nlFprintf(stdout, offerThird ? MSG_11406_SKIP_THIS_OBJECT : MSG_11393_NOT_POSSIBLE_NOW);
  nlFprintf(stdout, offerFourth ? MSG_11390_SKIP_THIS_VOLUME : MSG_11394_NOT_POSSIBLE_NOW);
  nlFprintf(stdout, MSG_11391_SKIP_EVERY_OBJECT_THAT);
  nlFprintf(stdout, MSG_11410_STOP);
  for (;;) {
    nlFprintf(stdout, MSG_11423_YOUR_CHOICE_1_6);
    switch (vdcPrompt(MSG_11423_YOUR_CHOICE_1_6)) {
    case 1: return RC_WAIT_ASK;
    case 2: return RC_WAIT_NOASK;
    case 3:
      if (offerThird) return RST_SKIP_MOUNT;
      break;
    case 4:
      if (offerFourth) return RST_SKIP_VOLUME;
      break;
    case 5: return RC_SKIP_WAITING;
    case 6: return RC_ABORT_BY_USER;
    case VDC_REPLY_EOF: return RC_ABORT_BY_USER;
    default: break;
    }
  }
}

namespace {

// A text from a file as a terminal may show it: control bytes (and DEL) as
// "\xHH", so that a binary file's bytes never reach the terminal raw.
std::string printable(const char *text) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p) {
    if ((*p < 0x20 && *p != '\t') || *p == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

// The line as the report shows it: a secret option's value as "****".
std::string shownLine(const char *optionText, const std::string &line) {
  if (!optionText || !optIsSecret(optFindIdByName(optionText))) return line;
  const size_t nameStart = line.find_first_not_of(" \t");
  const size_t nameEnd = nameStart == std::string::npos ? std::string::npos : line.find_first_of(" \t", nameStart);
  if (nameEnd == std::string::npos || line.find_first_not_of(" \t", nameEnd) == std::string::npos) return line;
  return line.substr(0, nameEnd) + " " + OPT_SECRET_SHOWN;
}

} // namespace

void vdcOptionFileError(int rc, int lineNumber, const char *optionText, const char *lineText,
                        const char *fileName) {
  const std::string fileShown = printable(fileName);
  const char *file = fileShown.c_str();
  const std::string option = printable(optionText);
  const std::string line = shownLine(optionText, printable(lineText));
  nlFprintf(stderr, MSG_11315);
  switch (rc) {
  case RC_NO_MEMORY: nlFprintf(stderr, MSG_1098_THERE_IS_NOT_ENOUGH); break;
  case RC_FS_NOT_AVAILABLE: nlFprintf(stderr, MSG_1251_FILE_SPACE_IS_NOT); break;
  case OPT_RC_STANZA_NO_ADDRESS: nlFprintf(stderr, MSG_1218_SERVER_STANZA_NAMES_NO); break;
  case OPT_RC_FILE_NOT_FOUND: nlFprintf(stderr, MSG_1035_OPTIONS_FILE_WAS_NOT, file); break;
  case OPT_RC_NO_STANZA: nlFprintf(stderr, MSG_1217_SYSTEM_OPTIONS_FILE_HAS); break;
  case OPT_RC_UNUSABLE_STATEMENT: nlFprintf(stderr, MSG_262_OPTIONS_FILE_HOLDS_STATEMENT); break;
  case OPT_RC_INCLEXCL_NOT_FOUND: nlFprintf(stderr, MSG_1908_INCLUDE_EXCLUDE_FILE_WAS, file); break;
  case RC_DUPLICATE_LABEL: nlFprintf(stderr, MSG_1131_TWO_DRIVES_HAVE_SAME); break;
  case RC_NO_VOLUME_LABEL: nlFprintf(stderr, MSG_1130_DRIVES_VOLUME_LABEL_CANNOT); break;
  default: {
    nlFprintf(stderr, MSG_1036_OPTION_IN_OPTIONS_FILE, option.c_str(), file, lineNumber, line.c_str());
    // The follow-up names what was wrong: the line's value, the text after
    // the option's name (an empty value when the line has none).
    std::string value = line;
    const size_t nameStart = value.find_first_not_of(" \t");
    const size_t nameEnd = nameStart == std::string::npos ? std::string::npos : value.find_first_of(" \t", nameStart);
    const size_t valueStart = nameEnd == std::string::npos ? std::string::npos : value.find_first_not_of(" \t", nameEnd);
    if (valueStart == std::string::npos) {
      value.clear();
    } else {
      value = value.substr(valueStart);
      const size_t last = value.find_last_not_of(" \t\r\n");
      value.resize(last == std::string::npos ? 0 : last + 1);
    }
    const NlArg follow = nlArg(value.c_str());
    const RcMessage kFollow[] = {{148, 1041}, {149, 1042}, {176, 1050}, {400, 1038}, {402, 1043},
                                 {408, 1219}, {410, 1037}, {411, 1039}, {412, 1040}};
    for (const RcMessage &f : kFollow)
      if (f.rc == rc) nlFprintfArgs(stderr, f.message, &follow, 1);
    break;
  }
  }
  nlFprintf(stderr, MSG_11315);
}

int ntStdoutRedirected() { return isConsole(STD_OUTPUT_HANDLE) ? 0 : 1; }
int ntStdinRedirected() { return isConsole(STD_INPUT_HANDLE) ? 0 : 1; }

void ntGetConsoleSize(int *rows, int *cols) {
  if (ntStdoutRedirected()) {
    *rows = *cols = 9999;
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) ||
      info.srWindow.Bottom <= info.srWindow.Top || info.srWindow.Right <= info.srWindow.Left) {
    *rows = 23;
    *cols = 79;
    return;
  }
  *rows = info.srWindow.Bottom - info.srWindow.Top;
  *cols = info.srWindow.Right - info.srWindow.Left;
}

void vdcConsoleSize(int *rows, int *cols) { ntGetConsoleSize(rows, cols); }

void vdcClearScreen() {
  std::fflush(stdout);
  // The terminal's own clear: home the cursor and erase the screen.
  if (!ntStdoutRedirected()) std::fputs("\x1b[H\x1b[2J", stdout);
  std::fflush(stdout);
}

void vdcBackspace(int count, int erase) {
  const int n = (count % 256 + 256) % 256;
  for (int i = 0; i < n; ++i) std::fputs(erase ? "\b \b" : "\b", stdout);
}

int vdcPutText(const char *text) {
  int n = 0;
  for (; text && text[n]; ++n) std::fputc(text[n], stdout);
  return n;
}
