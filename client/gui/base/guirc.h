// Return codes to messages: the one place where the graphical client turns
// a failure into the number of a message of the repository, the message
// boxes of its four kinds, and the forwarding of selected messages to the
// server's event log.
#pragma once

#include "veqnls.h"

#include <cstddef>
#include <cstdint>

#include <string>

struct OptionValues;
struct sessObj;

// Message-box kinds. A question whose Yes destroys or discards something
// (data on the server, the user's choices, a run) is asked with No as the
// default, so that Enter alone never says Yes to it.
constexpr int GUI_MB_ERROR = 1, GUI_MB_RETRY = 2, GUI_MB_INFO = 3, GUI_MB_YESNO = 4, GUI_MB_YESNO_DEFAULT_NO = 5;
// The longest text a box shows (bytes, terminator not counted).
constexpr size_t GUI_MSG_TEXT_MAX = 3584;

// GUI strings and messages of the application and its hooks.
constexpr int GUI_MSG_UNKNOWN_RC = 5027, GUI_MSG_UNKNOWN_ERROR = 5064, GUI_STR_TITLE = 15322;

class DcgRCMap {
 public:
  // The message number of a return code; an unknown code gives 5064 and
  // leaves message 5027 with the code in the error log.
  static uint16_t cgMap(int rc);
  // Sends a GUI message on to the server's event log; the result of the
  // event call (0 when the message has no event and there is no session).
  static int cgLog(int msg, sessObj *session, void *unused, const char *a1, const char *a2, const char *a3,
                   int inTransaction);
  // The event message of a GUI message, 0 when it has none (for tests).
  static int eventOf(int msg);
};

inline uint16_t guiRcToMessage(int rc) { return DcgRCMap::cgMap(rc); }

// Formats message number with the inserts given; inserts the text declares
// beyond them are filled empty (texts) or 0 (numbers), so a message is
// always shown. A text longer than the buffer is cut. The length written.
long guiFormatMessage(int number, char *out, size_t size, const NlArg *args, size_t count);

// Kind 1 and 3: 1 after the box; kind 2: 1 when Retry was chosen; kinds 4
// and 5: 1 when Yes was chosen; other kinds: 0 and no box. A text longer than the
// box takes is cut (with "...") and shown, never dropped. caption null:
// string 15322.
int guiMessageBoxText(const char *text, int kind, const char *caption = nullptr);

template <typename... A>
int guiMessageBox(int number, int kind, const char *caption = nullptr, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  char text[GUI_MSG_TEXT_MAX + 1];
  guiFormatMessage(number, text, sizeof text, v, sizeof...(A));
  return guiMessageBoxText(text, kind, caption);
}

// For a failed TCP/IP connection (rc), the line that names the server's
// address and port and what went wrong; "" for any other failure or
// method.
std::string guiConnectionHint(sessObj *s, const OptionValues *v, int rc);
// The message of rc, and for a connection that failed the line that names
// the server and the cause. s null: the program's session.
std::string guiRcText(int rc, sessObj *s = nullptr);
// Shows guiRcText(rc, s) in an error box; 1.
int guiRcMessageBox(int rc, sessObj *s = nullptr);

// The text of a message or GUI string, in a buffer shared by every call
// (valid until the next one).
const char *guiGetMessageText(int number);
