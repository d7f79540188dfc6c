// Scripted psUiCallback for the session tests.

#include "ui_support.h"

#include "pshooks.h"
#include "vdrc.h"

#include <cstdio>

namespace sesstest {

// Answers psUiCallback from one script shared by the whole process, so a test fills it before the
// session runs and reads its records afterwards. Password kinds consume the queue front first, and
// an empty queue makes them fail. The function-local static is built on first use, and
// uiScriptReset replaces it whole, dropping leftover answers and records between tests.
UiScript &uiScript() {
  static UiScript script;
  return script;
}

void uiScriptReset() { uiScript() = UiScript{}; }

namespace {
int next(std::string &out) {
  UiScript &u = uiScript();
  if (u.passwords.empty()) return RC_AUTH_FAILURE;
  out = u.passwords.front();
  u.passwords.pop_front();
  return 0;
}
void put(char *buf, size_t size, const std::string &v) {
  if (buf && size) std::snprintf(buf, size, "%s", v.c_str());
}
} // namespace

} // namespace sesstest

int psUiCallback(int kind, void *record) {
  using namespace sesstest;
  UiScript &u = uiScript();
  u.kinds.push_back(kind);
  auto *r = static_cast<UiRecord *>(record);
  std::string v;
  switch (kind) {
  case UI_PASSWORD:
    if (next(v) != 0) return u.result ? u.result : RC_AUTH_FAILURE;
    put(r->password.password, r->password.size, v);
    // An empty string in the queue is consumed and written, yet the prompt still fails.
    return v.empty() ? RC_AUTH_FAILURE : 0;
  case UI_PW_EXPIRED:
  case UI_PW_CHANGE:
    // Only a record without a current password takes one from the queue, so a change uses one or
    // two entries.
    if (r->newPassword.current[0] == '\0') {
      if (next(v) != 0) return RC_AUTH_FAILURE;
      put(r->newPassword.current, r->newPassword.size, v);
    }
    if (next(v) != 0) return RC_AUTH_FAILURE;
    put(r->newPassword.newPassword, r->newPassword.size, v);
    return 0;
  case UI_REGISTER:
    if (next(v) != 0) return RC_AUTH_FAILURE;
    put(r->reg.password, r->reg.size, v);
    put(r->reg.contact, r->reg.contactSize, u.contact);
    return 0;
  case UI_SESSION_INFO:
    u.info.clear();
    for (const char *t : r->sessionInfo.texts) u.info.push_back(t ? t : "(null)");
    return 0;
  case UI_NOTICE:
    u.notices.push_back(r->notice.code);
    return 0;
  default:
    return u.result;
  }
}
