// The security start-up. Its state (the initialised flag and the stored
// result) lives under one process-wide initialisation lock; the flag is
// tested first without it and again under it. Start-up failures never end
// the host: they are reported through the host and end in state 2 or -1.
#include "secstart.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "keyring.h"
#include "plattext.h"
#include "seccallbk.h"
#include "secmsg.h"
#include "secsock.h"
#include "shttpinfo.h"
#include "stash.h"
#include "webdb.h"

namespace {

// Catalogue messages of the start-up.
constexpr int kMsgNoPassword = 14;
constexpr int kMsgStarting = 111;
constexpr int kMsgPasswordExpired = 112;
constexpr int kMsgKeyRingNotOpened = 113;
constexpr int kMsgKeyRingMissing = 114;
constexpr int kMsgPromptBarred = 115;
constexpr int kMsgGoingOnWithout = 117;
constexpr int kMsgSslBadPassword = 118;
constexpr int kMsgSslNotStarted = 120;

std::mutex initLock;
std::atomic<bool> initialised{false};
int storedState = kSecStateNotRun;
// SSL starts through the secure-socket code of the security library unless
// a host or a test installs another start.
int startSecureSockets(const SecInitRecord *record) {
  InitRecord init{record->versions, record->keyRingPath, record->password,
                  static_cast<int32_t>(record->ssl2Timeout), static_cast<int32_t>(record->ssl3Timeout)};
  return plox_initialize(&init);
}
SecSslStartFn sslStart = startSecureSockets;

void report(int message, int level) { sec_host_report(sec_host_message(message), level); }

void wipe(char *text, size_t size) {
  volatile char *p = text;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// A password kept for the SSL start: the stashed one or the last one typed.
struct Password {
  char text[kSecPromptBuffer + 1] = {};
  bool present = false;
  void set(const char *from) {
    wipe(text, sizeof text);
    copyText(text, sizeof text, from);
    present = true;
  }
  ~Password() { wipe(text, sizeof text); }
};

bool promptingAllowed() {
  auto barred = sec_cb<SecCbIntFn>(kCbPromptBarred);
  return barred == nullptr || barred() == 0;
}

// Asks the host for the password while it is wrong: at most five prompts,
// a prompt that yields nothing ends the asking.
unsigned promptForPassword(const char *path, Password *password) {
  unsigned rc = WEBDB_BAD_PASSWORD;
  auto prompt = sec_cb<SecCbPromptFn>(kCbPromptPassword);
  for (int i = 0; i < kSecPromptTries && rc == WEBDB_BAD_PASSWORD && prompt != nullptr; ++i) {
    char typed[kSecPromptBuffer + 1] = {};
    int entered = prompt(typed);
    typed[kSecPromptBuffer] = '\0';
    if (entered == 0) {
      wipe(typed, sizeof typed);
      break;
    }
    password->set(typed);
    wipe(typed, sizeof typed);
    rc = webdb_read(path, password->text);
  }
  return rc;
}

void reportPrompted(unsigned rc) {
  if (rc == WEBDB_OK) {
    uint32_t expiry = webdb_qpasswdexpire();
    if (expiry > 0 && uint64_t(std::time(nullptr)) > expiry) report(kMsgPasswordExpired, kSecReportInfo);
  } else if (rc == WEBDB_BAD_PASSWORD) {
    report(kMsgNoPassword, kSecReportInfo);
    report(kMsgKeyRingNotOpened, kSecReportError);
  } else if (rc == WEBDB_OPEN_ERROR) {
    report(kMsgKeyRingMissing, kSecReportInfo);
  } else {
    report(kMsgKeyRingNotOpened, kSecReportError);
  }
}

void reportBarred(unsigned rc) {
  if (rc == WEBDB_OK) return;
  if (rc == WEBDB_OPEN_ERROR)
    report(kMsgKeyRingMissing, kSecReportInfo);
  else
    report(kMsgKeyRingNotOpened, kSecReportError);
  report(kMsgPromptBarred, kSecReportInfo);
  report(kMsgGoingOnWithout, kSecReportInfo);
}

int startUp() {
  report(kMsgStarting, kSecReportProgress);
  auto pathFn = sec_cb<SecCbPathFn>(kCbKeyRingPath);
  const char *named = pathFn ? pathFn() : nullptr;
  const char *path = named ? named : kSecDefaultKeyRing;

  Password password;
  unsigned rc = webdb_read(path, nullptr);
  if (rc == WEBDB_BAD_PASSWORD) {
    if (char *stashed = webdb_recoverstash(path)) {
      password.set(stashed);
      webdb_free_password(stashed);
      rc = webdb_read(path, password.text);
    }
  }
  if (promptingAllowed()) {
    if (rc == WEBDB_BAD_PASSWORD) rc = promptForPassword(path, &password);
    reportPrompted(rc);
  } else {
    reportBarred(rc);
  }

  SecInitRecord init = {"ALL", path, password.present ? password.text : nullptr, kSecSslTimeout2,
                        kSecSslTimeout3};
  int started = sslStart ? sslStart(&init) : -1;
  int state;
  if (started != 0) {
    if (started == kSecSslBadPassword) report(kMsgSslBadPassword, kSecReportInfo);
    report(kMsgSslNotStarted, kSecReportInfo);
    state = kSecStateFailed;
  } else {
    state = rc == WEBDB_OK ? kSecStateReady : kSecStateNoKeyRing;
  }
  shttp_set_security_state(state);
  return state;
}

}  // namespace

void sec_set_ssl_start(SecSslStartFn start) { sslStart = start ? start : startSecureSockets; }

int sec_security_state() {
  std::lock_guard<std::mutex> hold(initLock);
  return storedState;
}

extern "C" int Security_Initialization() {
  if (initialised.load()) return sec_security_state();
  std::lock_guard<std::mutex> hold(initLock);
  // Another caller may have finished meanwhile: its result is the result.
  if (initialised.load()) return storedState;
  storedState = startUp();
  initialised.store(true);
  return storedState;
}

extern "C" int Re_Security_Initialization() {
  {
    std::lock_guard<std::mutex> hold(initLock);
    initialised.store(false);
  }
  return Security_Initialization();
}
