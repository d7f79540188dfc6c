// The console client's body of psUiCallback: asks for node names and
// passwords on the console (passwords without echo), and shows notices,
// server and session information with the catalogue's messages. Owns no
// state. Never echoes, logs or traces what is typed as a password, and
// wipes its own copies before it returns.

#include "pshooks.h"
#include "vdmsgnum.h"

#include "connoecho.h"
#include "console.h"
#include "ntutil.h"
#include "psplatinfo.h"
#include "vdcbreak.h"
#include "vddate.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kEnter = 13;
constexpr int kNewLine = 10;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kCtrlC = 3;
constexpr int kCtrlD = 4;
constexpr int kCtrlZ = 26;

void wipe(char *p, size_t n) {
  volatile char *b = p;
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// A line of standard input (line end removed) into buf of size bytes; what
// does not fit is read and dropped. 0, or 173 when input ends at once.
int readPlainLine(char *buf, size_t size) {
  size_t n = 0;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    if (n + 1 < size) buf[n++] = static_cast<char>(c);
  }
  if (c == EOF && n == 0) return RC_INPUT_FAILED;
  if (n > 0 && buf[n - 1] == '\r') --n;
  buf[n] = '\0';
  return 0;
}

// As readPlainLine; a secret entry on a terminal is read key by key with
// the echo off throughout. 101 on Ctrl-C, 173 on end of input.
int readLine(char *buf, size_t size, bool secret) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (!secret) return readPlainLine(buf, size);
  ConsoleNoEcho quiet;
  if (!quiet.active()) {
    // Input from a file or a pipe is not echoed: the prompt's line ends
    // here, so what follows starts on a line of its own.
    const int rc = readPlainLine(buf, size);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return rc;
  }
  size_t n = 0;
  for (;;) {
    // A break (Ctrl-C reaches the process as a signal) cancels the entry:
    // the session unwinds and the main thread then runs the break path.
    static_cast<void>(vdcAwaitKeyOrBreak());
    const int c = vdcBreakPending() >= 0 ? kCtrlC : _getch();
    if (c < 0 || c == kCtrlD || c == kCtrlZ) {
      wipe(buf, size);
      return RC_INPUT_FAILED;
    }
    if (c == kEnter || c == kNewLine) break;
    if (c == kCtrlC) {
      wipe(buf, size);
      std::fputc('\n', stdout);
      return RC_ABORT_BY_USER;
    }
    if (c == 0 || c == 224) {
      (void)_getch(); // an extended key has no place in a password
      continue;
    }
    if (c == kBackspace || c == kDelete) {
      if (n > 0) buf[--n] = '\0';
      continue;
    }
    if (n + 1 < size) buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  std::fputc('\n', stdout); // the Enter that was not echoed
  std::fflush(stdout);
  return 0;
}

int inputFailed() {
  nlFprintf(stderr, MSG_1839_READING_FROM_CONSOLE_FAILED);
  return RC_INPUT_FAILED;
}

// A prompt goes to the console only: under the scheduler a shown message
// is also written to the schedule log, and a prompt's text has no place
// there.
template <typename... A>
void showPrompt(int number, A... inserts) {
  char text[512];
  if (nlSprintf(text, sizeof text, number, inserts...) > 0) std::fputs(text, stdout);
  std::fflush(stdout);
}

// One password after a prompt: 0, 101, 137 when empty, 173.
int readPassword(int prompt, const char *node, char *buf, size_t size) {
  if (node) showPrompt(prompt, node);
  else showPrompt(prompt);
  const int rc = readLine(buf, size, true);
  if (rc == RC_INPUT_FAILED) return inputFailed();
  if (rc != 0) return rc;
  if (buf[0] == '\0') {
    nlFprintf(stderr, MSG_1051_PASSWORD_IS_EMPTY);
    return RC_AUTH_FAILURE;
  }
  return 0;
}

// A new password entered twice, until both entries agree and are not empty.
int readNewPassword(int firstPrompt, char *out, size_t size) {
  char again[UI_PW_SIZE] = "";
  for (;;) {
    showPrompt(firstPrompt);
    int rc = readLine(out, size, true);
    if (rc == 0) {
      showPrompt(11346);
      rc = readLine(again, sizeof again, true);
    }
    if (rc != 0) {
      wipe(again, sizeof again);
      wipe(out, size);
      return rc == RC_INPUT_FAILED ? inputFailed() : rc;
    }
    if (out[0] == '\0' || again[0] == '\0') {
      nlFprintf(stderr, MSG_1051_PASSWORD_IS_EMPTY);
    } else if (std::strcmp(out, again) != 0) {
      nlFprintf(stderr, MSG_11311_TWO_ENTRIES_OF_NEW);
    } else {
      wipe(again, sizeof again);
      return 0;
    }
    wipe(out, size);
    wipe(again, sizeof again);
  }
}

int signOn(UiSignOnRec *r) {
  if (r->node && r->node[0] == '\0') {
    nlFprintf(stderr, MSG_11083_PLEASE_ENTER_YOUR_NODE);
    if (readLine(r->node, r->nodeSize ? r->nodeSize : UI_PW_SIZE, false) != 0) return inputFailed();
  } else if (r->node) {
    nlFprintf(stdout, MSG_11084_NODE_NAME, r->node);
  }
  return 0;
}

int newPassword(UiNewPasswordRec *r, bool expired) {
  if (expired) nlFprintf(stdout, MSG_11344_PASSWORD_OF_THIS_NODE);
  const size_t size = r->size ? r->size : UI_PW_SIZE;
  if (expired || r->current[0] == '\0') {
    if (psRunningAsService()) return RC_AUTH_FAILURE;
    const int rc = readPassword(11085, r->node ? r->node : "", r->current, size);
    if (rc != 0) return rc;
  }
  if (expired || r->newPassword[0] == '\0') return readNewPassword(11345, r->newPassword, size);
  return 0;
}

int password(UiPasswordRec *r) {
  if (psRunningAsService()) return RC_AUTH_FAILURE;
  return readPassword(11085, r->node ? r->node : "", r->password, r->size ? r->size : UI_PW_SIZE);
}

int registerNode(UiRegisterRec *r) {
  nlFprintf(stdout, MSG_11329_NODE_IS_NOT_REGISTERED, r->node ? r->node : "");
  int rc = readNewPassword(11086, r->password, r->size ? r->size : UI_PW_SIZE);
  if (rc != 0) return rc;
  if (r->contact && r->contactSize) {
    nlFprintf(stdout, MSG_11087_PLEASE_ENTER_CONTACT_INFORMATION);
    rc = readLine(r->contact, r->contactSize, false);
    if (rc == RC_INPUT_FAILED) return inputFailed();
  }
  return rc;
}

int notice(const UiNoticeRec *r) {
  switch (r->code) {
  case 1: nlFprintf(stderr, MSG_1801_NODE_COULD_NOT_BE); nlFprintf(stderr, MSG_1507_REGISTRATION_OF_THIS_NODE); break;
  case 2: nlFprintf(stderr, MSG_1801_NODE_COULD_NOT_BE); break;
  case 4: nlFprintf(stderr, MSG_11312_PASSWORD_WAS_NOT_CHANGED); break;
  case 5: nlFprintf(stderr, MSG_11313_PASSWORD_WAS_CHANGED); break;
  case 6: nlFprintf(stderr, MSG_1144_SERVER_DOES_NOT_USE); break;
  case 10:
    if (!psRunningAsService()) nlFprintf(stderr, MSG_1045_SERVER_DID_NOT_ACCEPT, r->node ? r->node : "");
    break;
  case 11: nlFprintf(stderr, MSG_1502_THIS_NODE_IS_LOCKED); break;
  case 12: nlFprintf(stderr, MSG_1503_SERVER_REFUSED_THIS_NODES); break;
  case 13: nlFprintf(stderr, MSG_1507_REGISTRATION_OF_THIS_NODE); break;
  case 14: nlFprintf(stderr, MSG_1834_STORED_PASSWORD_COULD_NOT, r->text ? r->text : ""); break;
  default: break;
  }
  return 0;
}

int serverInfo(const UiServerInfoRec *r) {
  if (r->one != 1) return 0;
  nlFprintf(stdout, MSG_11109_SESSION_ESTABLISHED_WITH_SERVER);
  nlFprintf(stdout, MSG_11110_SERVER_NAME, r->serverName ? r->serverName : "", r->serverText ? r->serverText : "");
  nlFprintf(stdout, MSG_11111_SERVER_VERSION_RELEASE_LEVEL, static_cast<int>(r->version), static_cast<int>(r->release), static_cast<int>(r->level),
            static_cast<int>(r->sublevel));
  if (r->compression == 1) nlFprintf(stdout, MSG_11114_SERVER_IS_NOT_LICENSED);
  else if (r->compression == 2) nlFprintf(stdout, MSG_11115_SERVER_LICENCE_IS_IN);
  char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
  ServerDate d;
  std::memcpy(&d, r->serverDate, sizeof d);
  dateFormat(&d, date, time);
  nlFprintf(stdout, MSG_11112_SERVER_DATE_TIME, date, time);
  std::memcpy(&d, r->authDate, sizeof d);
  dateFormat(&d, date, time);
  nlFprintf(stdout, MSG_11113_LAST_ACCESS, date, time);
  return 0;
}

int sessionInfo(const UiSessionInfoRec *r) {
  auto t = [r](int i) { return r->texts[i] ? r->texts[i] : ""; };
  nlFprintf(stdout, MSG_11370_SESSION_INFORMATION);
  nlFprintf(stdout, MSG_11360_SERVER_NAME, t(0));
  nlFprintf(stdout, MSG_11361_SERVER_TYPE, t(1));
  nlFprintf(stdout, MSG_11362_SERVER_VERSION, t(2));
  nlFprintf(stdout, MSG_11365_LAST_ACCESS_DATE, t(3));
  nlFprintf(stdout, MSG_11363_COMPRESSION, t(4));
  nlFprintf(stdout, MSG_11364_ARCHIVE_DELETE_ALLOWED, t(5));
  nlFprintf(stdout, MSG_11281);
  nlFprintf(stdout, MSG_11366_NODE_NAME, t(6));
  nlFprintf(stdout, MSG_11368_USER_NAME, t(7));
  nlFprintf(stdout, MSG_11281);
  return 0;
}

} // namespace

int psUiCallback(int kind, void *record) {
  if (record == nullptr) return 0;
  auto *r = static_cast<UiRecord *>(record);
  int rc = 0;
  switch (kind) {
  case UI_SIGNON: rc = signOn(&r->signOn); break;
  case UI_PW_EXPIRED: rc = newPassword(&r->newPassword, true); break;
  case UI_PASSWORD: rc = password(&r->password); break;
  case UI_PW_CHANGE: rc = newPassword(&r->newPassword, false); break;
  case UI_REGISTER: rc = registerNode(&r->reg); break;
  case UI_NOTICE: rc = notice(&r->notice); break;
  case UI_SERVER_INFO: rc = serverInfo(&r->serverInfo); break;
  case UI_SESSION_INFO: rc = sessionInfo(&r->sessionInfo); break;
  default: break;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return rc;
}
