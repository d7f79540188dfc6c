// The four front-end hooks that the client core calls by name. Each program
// links one body per hook; the core relies only on the contracts below. The
// core supplies psStubZero and psStubOne; psYield and psUiCallback come
// with the front end the program links (the build refuses a program that
// links the core without one).
#pragma once

// Called inside long loops and waits so that a graphical front end can keep
// its windows alive. force: 0 = not forced. Must return promptly and never
// call back into the trace, the message layer, the communication object or a
// directory listing in progress. The body belongs to each front end; it has
// C linkage so that the build can name it to the linker (a program asks for
// it from the start, so the body is taken from the front end's archive
// however the libraries are ordered).
extern "C" void psYield(int force = 0);

// A hook that must exist but has nothing to do: ignores its arguments and
// returns 0.
int psStubZero(...);

// Returns 1 (yes), with no effect.
int psStubOne(...);

// Asks the user for what a kind needs; record points at a zeroed 51-byte
// record whose leading fields depend on the kind. Results: 0 supplied, 101 cancelled,
// 137 a password is needed and none can be entered, 173 input failed. The
// body belongs to each front end.
[[nodiscard]] int psUiCallback(int kind, void *record);

// The records psUiCallback receives, one per kind, in the field order the
// session fills them. Pointers have natural width; sizes are 16-bit.
#include <cstdint>

// Kinds.
constexpr int UI_SIGNON = 1, UI_PW_EXPIRED = 2, UI_PASSWORD = 3, UI_PW_CHANGE = 4, UI_REGISTER = 5,
              UI_NOTICE = 6, UI_SERVER_INFO = 7, UI_SESSION_INFO = 8;
// Notice codes of kind 6.
constexpr uint16_t UI_NOTE_REG_FAILED = 2, UI_NOTE_PW_NOT_CHANGED = 4, UI_NOTE_PW_CHANGED = 5,
                   UI_NOTE_NO_AUTH = 6, UI_NOTE_SIGNON_START = 7, UI_NOTE_AUTH_FAILED = 10,
                   UI_NOTE_PW_NOT_STORED = 14;
constexpr uint16_t UI_PW_SIZE = 65, UI_CONTACT_SIZE = 256;

struct UiSignOnRec {      // kind 1
  char *node;
  uint16_t nodeSize;
  char *text;
  uint16_t textSize;
  char *password;
  uint16_t passwordSize;
  uint32_t promptFlag;    // 1 unless PASSWORDACCESS is generate
  uint32_t userWord;
};
struct UiNewPasswordRec { // kinds 2 and 4
  const char *node;
  char *current;
  char *newPassword;
  uint16_t size;
};
struct UiPasswordRec {    // kind 3
  const char *node;
  char *password;
  uint16_t size;
  uint32_t userWord;
};
struct UiRegisterRec {    // kind 5
  const char *node;
  char *password;
  uint16_t size;
  char *contact;
  uint16_t contactSize;
};
struct UiNoticeRec {      // kind 6
  const char *node;
  uint16_t code;
  const char *text;       // notice 14: the password file's text
};
struct UiServerInfoRec {  // kind 7
  uint32_t one;
  const char *serverName;
  const char *serverText;
  uint16_t version, release, level, sublevel;
  uint8_t compression;
  uint8_t serverDate[7];
  uint8_t authDate[7];
};
struct UiSessionInfoRec { // kind 8
  const char *texts[10];
  // The yes/no text of server setting 14 (texts[4] is the server's
  // compression setting, which the console shows as its Compression line).
  const char *serverSetting14;
};
union UiRecord {
  UiSignOnRec signOn;
  UiNewPasswordRec newPassword;
  UiPasswordRec password;
  UiRegisterRec reg;
  UiNoticeRec notice;
  UiServerInfoRec serverInfo;
  UiSessionInfoRec sessionInfo;
};
