// The return-code map, the event-log map and the message boxes.

#include "guirc.h"

#include "afxwin.h"
#include "commopt.h"
#include "cuopt.h"
#include "guictl.h"
#include "procopts.h"
#include "session.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winsock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// One row of the table below. msg is 16 bits wide, the type cgMap returns.
struct RcPair {
  int rc;
  uint16_t msg;
};

// Return code -> message number, sorted by return code.
constexpr RcPair kRcMap[] = {
    {-452, 1475}, {-451, 1474}, {-450, 1473},
    {-422, 1466}, {-421, 1471}, {-420, 1470}, {-419, 1468}, {-418, 1467}, {-417, 1465},
    {-416, 1457}, {-415, 1458}, {-414, 1451}, {-413, 1459}, {-412, 1456},
    {-411, 1463}, {-410, 1462}, {-409, 1461}, {-408, 1460}, {-407, 1464}, {-406, 1450},
    {-402, 1453}, {-401, 1452},
    {-307, 1049}, {-306, 1047}, {-305, 1048},
    {-304, 1404}, {-303, 1403}, {-302, 1402}, {-301, 1401}, {-300, 1400},
    {-227, 1299}, {-226, 1861}, {-222, 1298}, {-221, 1297}, {-220, 1296},
    {-219, 1860}, {-218, 1859}, {-216, 1858}, {-215, 1856}, {-214, 1857},
    {-213, 1854}, {-212, 1853}, {-211, 1852}, {-210, 1851}, {-209, 1850}, {-208, 1849}, {-207, 1848},
    {-206, 1847}, {-205, 1846}, {-204, 1845}, {-203, 1844}, {-202, 1843}, {-201, 1842},
    {-190, 1865},
    {-161, 1021}, {-160, 1020}, {-159, 1019}, {-158, 1018}, {-155, 1014},
    {-153, 5106}, {-152, 1011}, {-151, 1010}, {-150, 5080},
    {-58, 5053}, {-55, 1024},
    {-54, 5105}, {-53, 5104}, {-52, 5103}, {-51, 5102}, {-50, 5101},
    {0, 5028}, {1, 5029}, {2, 5030}, {3, 5031}, {4, 5032}, {5, 5033}, {6, 5034}, {7, 5035},
    {8, 5036}, {9, 5037}, {10, 5038}, {11, 5039}, {12, 5040}, {13, 5041}, {14, 5042}, {15, 5043},
    {16, 5117}, {17, 5118}, {18, 5121}, {20, 5122}, {21, 5123}, {22, 5124}, {23, 5125},
    {24, 1238}, {25, 1237}, {26, 5091}, {27, 1353},
    {29, 5092}, {30, 5093}, {32, 5150}, {38, 5151},
    {51, 5044}, {52, 5045}, {53, 5046}, {54, 5047}, {55, 5049}, {56, 5050}, {57, 5051}, {58, 5052}, {59, 5109},
    {61, 1361}, {62, 5093}, {63, 5094}, {64, 5120}, {65, 5119},
    {66, 1366}, {67, 5152}, {69, 1369}, {70, 5153},
    {101, 5053}, {102, 5054},
    {104, 5055}, {105, 5056}, {106, 5057}, {107, 5058}, {108, 5059}, {109, 5060}, {110, 5061}, {111, 5062},
    {112, 1147}, {113, 5063}, {114, 5064}, {115, 5065}, {116, 5066}, {117, 5067}, {118, 5159},
    {119, 5068}, {120, 5069}, {121, 5070}, {122, 5071}, {123, 5072}, {124, 5073}, {125, 5074}, {126, 5075},
    {127, 5076}, {128, 5077}, {129, 5078}, {130, 5079}, {131, 5080}, {132, 5081}, {133, 5082},
    {135, 5083}, {136, 5084}, {137, 5085}, {138, 1501}, {139, 5080},
    {140, 5086}, {141, 5087}, {142, 5088}, {143, 5089}, {144, 5090}, {145, 5080}, {146, 5080}, {147, 5080},
    {149, 1042}, {150, 5095}, {151, 5096}, {152, 5097}, {153, 5098}, {154, 5099}, {155, 5100},
    {156, 5111}, {157, 5112}, {158, 5113}, {159, 5114}, {160, 1500}, {161, 1502},
    {162, 5115}, {163, 5116}, {164, 5110}, {165, 5107}, {166, 5108},
    {167, 1256}, {168, 5155}, {171, 1230}, {173, 1116}, {174, 1023}, {175, 5163},
    {178, 1265}, {179, 1266}, {184, 5128}, {185, 5127}, {186, 5129},
    {187, 1103}, {188, 1096}, {189, 5003}, {190, 5004}, {191, 1267}, {192, 1268},
    {210, 1410}, {211, 1411}, {255, 1412}, {264, 1056}, {265, 5166},
    {267, 5173}, {268, 5174}, {292, 1504}, {294, 1505}, {295, 1506}, {297, 1508}, {298, 1509},
    {400, 1038}, {402, 1043}, {404, 1216}, {405, 1218}, {406, 1035},
    {407, 5025}, {408, 1219}, {409, 1217}, {410, 1037}, {411, 1039}, {412, 1040},
    {415, 5026}, {420, 1838}, {500, 1029},
    {600, 5126}, {601, 1130}, {816, 1807}, {821, 5154}, {828, 1260},
    {924, 1904}, {925, 5158},
};
// Pins the number of rows, so that a row lost or added by accident stops the build; a wanted
// change of the table changes this number with it. It checks the count alone, not the ascending
// order that the search in cgMap depends on.
static_assert(std::size(kRcMap) == 232);

struct EventPair {
  int msg;
  int event;
};
// Message to event number. eventOf scans it from the top, so the order is free, and several
// messages may share an event: 5057 and 5163 both give 14007.
constexpr EventPair kEventMap[] = {
    {1130, 14003}, {5126, 14003}, {5113, 14004}, {5055, 14005}, {5056, 14006}, {5057, 14007},
    {5163, 14007}, {1147, 14008}, {5062, 14009}, {1230, 14010}, {5058, 14011}, {5059, 14012},
    {5061, 14013}, {5064, 14014}, {5065, 14014}, {5066, 14016}, {5068, 14018}, {5069, 14019},
    {5071, 14020}, {5115, 14021}, {5110, 14023}, {5107, 14024}, {5108, 14025}, {5075, 14029},
    {5076, 14030}, {5077, 14031}, {5078, 14032}, {5079, 14033}, {5166, 14036},
};
// The kind cgLog hands to cuLogEvent: 29 when its caller reports a transaction, 13 otherwise.
constexpr int kEventKindNow = 13, kEventKindCached = 29;

// Language-library texts of the connection-failure hint.
constexpr UINT kStrConnWhere = 12310, kStrConnRefused = 12311, kStrConnTimedOut = 12312, kStrConnNoName = 12313,
               kStrConnUnreachable = 12314, kStrConnNotServer = 12315, kStrConnOther = 12316, kStrConnLost = 12317;

// Gives "" when the string cannot be loaded; guiConnectionHint then drops the whole hint instead
// of showing half of it.
std::string libraryText(UINT id) {
  CString t;
  return t.LoadString(id) ? t.str() : std::string();
}

}  // namespace

uint16_t DcgRCMap::cgMap(int rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter DcgRCMap::cgMap: rc = %d\n", rc);
  // Finds the first row whose code is not below rc, which works only while the table ascends. A
  // code in a gap lands on the next row: 19 stops at the row of 20, and the comparison below then
  // treats it as unknown.
  auto it = std::lower_bound(std::begin(kRcMap), std::end(kRcMap), rc,
                             [](const RcPair &p, int v) { return p.rc < v; });
  // The end is tested first, since a code above 925, the last one, leaves no row to read.
  if (it != std::end(kRcMap) && it->rc == rc) return it->msg;
  char text[GUI_MSG_TEXT_MAX + 1];
  const NlArg args[] = {nlArg(rc)};
  guiFormatMessage(GUI_MSG_UNKNOWN_RC, text, sizeof text, args, 1);
  LogMsg(text);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "%s", text);
  return GUI_MSG_UNKNOWN_ERROR;
}

int DcgRCMap::eventOf(int msg) {
  // No row has event 0, so 0 can stand for "no event", which the test in cgLog relies on.
  for (const EventPair &p : kEventMap)
    if (p.msg == msg) return p.event;
  return 0;
}

int DcgRCMap::cgLog(int msg, sessObj *session, void *, const char *a1, const char *a2, const char *a3,
                    int inTransaction) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter DcgRCMap::cgLog, msg=%d\n", msg);
  const int kind = inTransaction ? kEventKindCached : kEventKindNow;
  const char *s1 = a1 ? a1 : "", *s2 = a2 ? a2 : "", *s3 = a3 ? a3 : "";
  // Both messages also stand in the event map, but they are taken out ahead of it so that the
  // event gets the first insert only, not all three.
  if (msg == 1130 || msg == 5126) return cuLogEvent(kind, session, MSG_14003_TWO_DRIVES_HAVE_SAME, s1);
  if (const int event = eventOf(msg)) return cuLogEvent(kind, session, event, s1, s2, s3);
  // A message without an event goes out under its own number, without the session and without the
  // inserts.
  return cuLogEvent(kind, nullptr, msg);
}

// Copies the caller's inserts and asks the message which kinds it declares, then pads the copy
// before formatting. With one insert given and three declared, the second and third are added here
// with the declared kind and an empty value.
long guiFormatMessage(int number, char *out, size_t size, const NlArg *args, size_t count) {
  // Must come before the terminator is written: a buffer of size 0 has no room even for that.
  if (size == 0) return 0;
  out[0] = '\0';
  std::vector<NlArg> all(args, args + count);
  if (nlsMsg *m = nlFindMsg(number)) {
    NlArgKind kinds[16];
    const int want = nlMsgArgKinds(m, kinds, std::size(kinds));
    // Starts behind the caller's own inserts, whose kinds are not compared with the declared ones.
    // The second bound keeps the index inside kinds should a message declare more than 16.
    for (int i = static_cast<int>(count); i < want && i < static_cast<int>(std::size(kinds)); ++i) {
      NlArg a{};
      a.kind = kinds[i];
      if (a.kind == NL_ARG_STRING) a.s = "";
      all.push_back(a);
    }
  }
  long n = nlFormatMsgNumber(number, out, size, all.data(), all.size());
  // When the formatter fails, the bare number is shown, so the user still has something to report.
  if (n < 0) n = std::snprintf(out, size, "Message %d", number);
  return n;
}

const char *guiGetMessageText(int number) {
  static char text[GUI_MSG_TEXT_MAX + 1];
  guiFormatMessage(number, text, sizeof text, nullptr, 0);
  return text;
}

int guiMessageBoxText(const char *text, int kind, const char *caption) {
  // The box has no owner window; task-modal makes it disable the thread's other top-level windows
  // all the same.
  UINT type = MB_TASKMODAL;
  switch (kind) {
  case GUI_MB_ERROR: type |= MB_ICONSTOP | MB_OK; break;
  case GUI_MB_RETRY: type |= MB_ICONQUESTION | MB_RETRYCANCEL; break;
  case GUI_MB_INFO: type |= MB_ICONINFORMATION | MB_OK; break;
  case GUI_MB_YESNO: type |= MB_ICONQUESTION | MB_YESNO; break;
  case GUI_MB_YESNO_DEFAULT_NO: type |= MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2; break;
  default: return 0;
  }
  // A text the box cannot take is cut and shown: an error must reach the
  // user, and a question must be asked, not answered No on its own.
  std::string shown = text ? text : "";
  // The three dots count toward the limit: a text of 4000 bytes keeps its first 3581 and ends up
  // at exactly 3584.
  if (shown.size() > GUI_MSG_TEXT_MAX) shown = shown.substr(0, GUI_MSG_TEXT_MAX - 3) + "...";
  // text is already copied into shown at this point, so fetching the title may overwrite the
  // shared buffer of guiGetMessageText even if text points into it.
  std::string title = caption ? caption : guiGetMessageText(GUI_STR_TITLE);
  const int answer = MessageBox(nullptr, shown.c_str(), title.c_str(), type);
  // MessageBox gives 0 when it cannot show the box. For the questions that counts as Cancel or No;
  // the two plain kinds return 1 whatever came back.
  switch (kind) {
  case GUI_MB_RETRY: return answer == IDRETRY ? 1 : 0;
  case GUI_MB_YESNO:
  case GUI_MB_YESNO_DEFAULT_NO: return answer == IDYES ? 1 : 0;
  default: return 1;
  }
}

// Chooses the cause from rc and, for socket failures, from the last error of the session's
// communication object, then sets it with the address and port into a frame text. An rc of -53
// with WSAECONNREFUSED, for instance, gives the text for a refused connection.
std::string guiConnectionHint(sessObj *s, const OptionValues *v, int rc) {
  if (!s || !v || (v->commMethod != COMM_TCPIP && v->commMethod != COMM_TCPIP_SSL)) return "";
  CommObj *c = s->sessGetCommObj ? s->sessGetCommObj(s) : nullptr;
  // Without a communication object the error counts as 0, which the switch below handles like a
  // connection ended by the other side.
  const int err = c ? c->lastError : 0;
  // A server that answered a sign-on before is a VELD server: a connection
  // it ends or drops is lost, not made to the wrong program.
  const char *server = s->sessGetString ? s->sessGetString(s, sessServerName) : nullptr;
  const bool signedOnBefore = server && *server;
  std::string cause;
  if (rc == RC_COMM_HOST_UNKNOWN) {
    cause = libraryText(kStrConnNoName);
  } else if (rc == RC_COMM_SOCKET_ERROR || rc == RC_COMM_ABORTED || (rc <= -50 && rc >= -59)) {
    switch (err) {
    case WSAECONNREFUSED: cause = libraryText(kStrConnRefused); break;
    case WSAETIMEDOUT:
    // Would-block and in-progress mean that the connection attempt had not finished, so they are
    // told as a timeout.
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: cause = libraryText(kStrConnTimedOut); break;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: cause = libraryText(kStrConnUnreachable); break;
    case 0:
    case WSAECONNRESET:
    case WSAECONNABORTED: cause = libraryText(signedOnBefore ? kStrConnLost : kStrConnNotServer); break;
    default: {
      char text[256] = "";
      const std::string format = libraryText(kStrConnOther);
      // The library string is itself the format and gets err as its one argument, so a translation
      // must keep a single int conversion. If it is missing, text stays empty and no hint is
      // given.
      if (!format.empty()) std::snprintf(text, sizeof text, format.c_str(), err);
      cause = text;
      break;
    }
    }
  } else if (rc == RC_PROTOCOL_VIOLATION && !signedOnBefore) {
    // Something answered on the port, but not in this protocol.
    cause = libraryText(kStrConnNotServer);
  } else {
    return "";
  }
  const std::string where = libraryText(kStrConnWhere);
  if (where.empty() || cause.empty()) return "";
  char text[512] = "";
  // The frame text must take its values in this order and with these types: address as a string,
  // port as a long, cause as a string.
  std::snprintf(text, sizeof text, where.c_str(), v->tcpServerAddr, static_cast<long>(v->tcpPortNum), cause.c_str());
  return text;
}

std::string guiRcText(int rc, sessObj *s) {
  char text[GUI_MSG_TEXT_MAX + 1];
  // An array cannot have zero elements, so one unused entry stands here and the count passed is 0.
  const NlArg none[] = {NlArg{}};
  guiFormatMessage(guiRcToMessage(rc), text, sizeof text, none, 0);
  std::string shown = text;
  // If there is no status object either, s stays null and guiConnectionHint answers with "",
  // leaving the plain message.
  if (!s && guiStatObj()) s = guiStatObj()->GetSession();
  optionObject *o = optGetCurrentObj();
  const std::string hint = guiConnectionHint(s, o ? optGetValues(o) : nullptr, rc);
  if (!hint.empty()) shown += "\n\n" + hint;
  return shown;
}

int guiRcMessageBox(int rc, sessObj *s) {
  // A file space held in another code page was said where it was found,
  // with both pages: a second box could only repeat it without them.
  if (rc == RC_FS_OTHER_CODEPAGE) return IDOK;
  return guiMessageBoxText(guiRcText(rc, s).c_str(), GUI_MB_ERROR);
}
