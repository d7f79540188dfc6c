// The key ring commands of the main menu: new, open, save, password with
// expiry, stash and receiving a certificate. After an open that fails the
// tool holds no key ring at all, so that no later save can put an empty
// ring over a file.

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "certbuild.h"
#include "keyring.h"
#include "pem.h"
#include "ringtool.h"
#include "seccat.h"
#include "stash.h"
#include "webdb.h"
#include "x509trust.h"

#include "drivetable.h"

namespace {

// Every command works on one RingToolState and on the key database behind the webdb calls, and the
// two must change together. New and open first offer to save pending changes, then empty the
// database and drop the old password and label. A new password goes to the database first and then
// into ringPassword, which save and stash use for their files. The modified flag links the
// commands: new, password and receive raise it, while a successful write, a successful open and
// dropRing clear it.
constexpr int kRingItems[] = {RT_SAVE, RT_SAVE_AS, RT_PASSWORD, RT_STASH, RT_KEYMENU, RT_RECEIVE,
                              RT_NEWKEY};
constexpr char kCertFile[] = "Cert.txt";
// Room for a catalogue text and a file name together; msg_sprintf cuts off what does not fit.
constexpr int kPromptMax = 2 * RT_LINE;

bool fileExists(const char *name) {
  FILE *f = platFopen(name, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// A stash file beside the saved ring is rewritten with the password the ring
// was saved under, so a changed password does not leave the old one for the
// programs that start from the stash. Without a stash nothing is written.
void restash(RingToolState *s) {
  char *stashName = webdb_stashname(s->fileName);
  bool present = stashName != nullptr && fileExists(stashName);
  std::free(stashName);
  if (!present || s->ringPassword == nullptr) return;
  if (webdb_stash(s->fileName, s->ringPassword) != 0) rt_say("%s\n", 313);
}

// The tool without a key ring: only new, open and exit are offered.
void dropRing(RingToolState *s) {
  for (int id : kRingItems) disable_menuitem(s, id);
  // This counts on consecutive ids from RT_SELECT to RT_BACK; an id added between them is switched
  // off here too.
  for (int id = RT_SELECT; id <= RT_BACK; ++id) disable_menuitem(s, id);
  std::free(s->fileName);
  s->fileName = nullptr;
  s->modified = 0;
  clear_text(&s->ringPassword);
  clear_text(&s->selectedLabel);
  free_labels(s);
}

// The password's expiry question: 0 or a number of days in range.
void askExpiry(RingToolState *s, const char *format) {
  msg_printf(format, catalog_text(327));
  std::fflush(stdout);
  s->expiryWanted = ask_yes_no() == 'Y';
  s->expiryDays = 0;
  while (s->expiryWanted) {
    msg_printf("%s", catalog_text(328));
    std::fflush(stdout);
    char *line = read_line();
    char *end = nullptr;
    long long days = std::strtoll(line, &end, 10);
    // strtoll leaves end at line when it finds no number, and end points into line, so this comes
    // before clear_text. Text after the digits is ignored: "30 days" counts as 30.
    bool parsed = end != line;
    clear_text(&line);
    if (!parsed) continue;
    uint32_t expiry;
    // The check comes before the narrowing to int32_t, so a huge entry is refused and not cut
    // down. The computed time is dropped, because applyPassword works it out again from its own
    // clock reading.
    if (rt_expiry_time(std::time(nullptr), days, &expiry)) {
      s->expiryDays = int32_t(days);
      break;
    }
    rt_say("%s\n", RT_MSG_DAYS_RANGE);
  }
}

int applyPassword(RingToolState *s) {
  int result = 0;
  if (s->newPassword == nullptr || s->newPassword[0] == '\0') {
    result = 0;
  } else if (s->confirmPassword == nullptr || std::strcmp(s->newPassword, s->confirmPassword) != 0) {
    rt_say("%s\n", 324);
  } else {
    uint32_t expiry = 0;
    if (s->expiryWanted && !rt_expiry_time(std::time(nullptr), s->expiryDays, &expiry)) expiry = 0;
    // ringPassword goes in as the old password and is null on a first setting. It is replaced
    // after the database has accepted the change, so a failure leaves both on the old password.
    if (webdb_setpasswd(s->ringPassword, s->newPassword, expiry) != 0) {
      rt_say("%s\n", 322);
    } else {
      s->modified = 1;
      set_text(&s->ringPassword, s->newPassword);
      rt_say("%s\n", 323);
      result = 1;
    }
  }
  clear_text(&s->newPassword);
  clear_text(&s->confirmPassword);
  return result;
}

int keyringsetpassword(RingToolState *s) {
  s->newPassword = S_GetPassword(catalog_text(325));
  s->confirmPassword = S_GetPassword(catalog_text(326));
  askExpiry(s, "%s\n");
  return applyPassword(s);
}

int keyringchangepassword(RingToolState *s) {
  s->oldPassword = S_GetPassword(catalog_text(329));
  s->newPassword = S_GetPassword(catalog_text(330));
  s->confirmPassword = S_GetPassword(catalog_text(331));
  askExpiry(s, "%s");
  bool oldRight = s->oldPassword != nullptr && std::strcmp(s->oldPassword, s->ringPassword) == 0;
  clear_text(&s->oldPassword);
  if (!oldRight) {
    rt_say("%s\n", 332);
    // This return bypasses applyPassword, which otherwise clears both entries on every path.
    clear_text(&s->newPassword);
    clear_text(&s->confirmPassword);
    return 0;
  }
  return applyPassword(s);
}

}  // namespace

bool rt_expiry_time(int64_t now, int64_t days, uint32_t *expiry) {
  // Dividing the room left below UINT32_MAX, instead of multiplying first, keeps a large day count
  // from overflowing. On false, expiry is left untouched.
  if (days < 0 || now < 0 || days > (int64_t(UINT32_MAX) - now) / RT_DAY) return false;
  *expiry = uint32_t(now + days * RT_DAY);
  return true;
}

void rt_enable_ring_items(RingToolState *s) {
  for (int id : kRingItems) enable_menuitem(s, id);
}

void keyringsavechanges(RingToolState *s) {
  if (!s->modified) return;
  msg_printf("%s\n", catalog_text(315));
  // The flag is not cleared here: after a No, a declined overwrite or a failed write it stays
  // raised, and the caller carries on regardless.
  if (ask_yes_no() == 'Y') keyringsave(s, 0);
}

void keyringnew(RingToolState *s) {
  keyringsavechanges(s);
  s->modified = 1;
  webdb_deletewholedb();
  rebuild_labels(s, 1);
  clear_text(&s->ringPassword);
  clear_text(&s->selectedLabel);
  set_text(&s->fileName, RT_DEFAULT_RING);
  msg_printf("%s %s.\n ", catalog_text(316), s->fileName);
  std::fflush(stdout);
  char *line = read_trimmed();
  if (line != nullptr && line[0] != '\0') set_text(&s->fileName, line);
  clear_text(&line);
  rt_enable_ring_items(s);
}

void keyringopen(RingToolState *s) {
  keyringsavechanges(s);
  msg_printf("%s\n", catalog_text(320));
  std::fflush(stdout);
  char *name = read_trimmed();
  // An empty answer returns before the database is touched, so the current ring stays open.
  if (name == nullptr || name[0] == '\0') {
    clear_text(&name);
    return;
  }
  set_text(&s->fileName, name);
  clear_text(&name);
  webdb_deletewholedb();
  clear_text(&s->ringPassword);
  clear_text(&s->selectedLabel);
  bool opened = false;
  // The first try uses no password, so a ring without one opens unprompted. A bad password asks
  // again without limit; another error or a null from S_GetPassword ends the loop with opened
  // still false.
  for (;;) {
    unsigned rc = webdb_read(s->fileName, s->ringPassword);
    if (rc == WEBDB_OK) {
      debug_trace("keyringopen - webdb_read rc = 0");
      opened = true;
      break;
    }
    if (rc != WEBDB_BAD_PASSWORD) {
      rt_say("%s\n", 321);
      break;
    }
    debug_trace("keyringopen - webdb_read: WEBDB_BAD_PASSWORD");
    char prompt[kPromptMax];
    msg_sprintf(prompt, sizeof prompt, "%s %s: ", catalog_text(317), s->fileName);
    char *password = S_GetPassword(prompt);
    clear_text(&s->ringPassword);
    if (password == nullptr) break;
    s->ringPassword = password;
  }
  if (!opened) {
    // The key database is empty now: whatever was open before is gone.
    webdb_deletewholedb();
    dropRing(s);
    return;
  }
  s->modified = 0;
  // The trusted roots are the opened ring's from now on, not those of the
  // ring held before (a new ring's built-in ones, say).
  X509_RebuildRootTable(1);
  check_password_expiry(1);
  rebuild_labels(s, 0);
  rt_enable_ring_items(s);
}

void keyringsave(RingToolState *s, int saveAs) {
  if (saveAs) {
    if (s->fileName == nullptr) set_text(&s->fileName, RT_DEFAULT_RING);
    msg_printf("%s %s: \n", catalog_text(308), s->fileName);
    std::fflush(stdout);
    char *line = read_trimmed();
    if (line != nullptr && line[0] != '\0') set_text(&s->fileName, line);
    clear_text(&line);
  }
  if (s->fileName == nullptr) return;
  // A plain save asks as well, not just save-as. By then save-as has already stored the new name,
  // which stays after a No.
  if (fileExists(s->fileName)) {
    msg_printf("%s \n", catalog_text(453));
    if (ask_yes_no() == 'N') {
      msg_printf("%s \n", catalog_text(RT_MSG_OVERWRITE_DECLINED));
      rt_save_declined = 1;
      pause_prompt();
      return;
    }
  }
  // Only a successful write clears modified, and restash follows it so that the stash gets the
  // password the file was just written with.
  if (webdb_write(s->fileName, s->ringPassword) == 0) {
    s->modified = 0;
    restash(s);
    enable_menuitem(s, RT_SAVE);
    enable_menuitem(s, RT_SAVE_AS);
    msg_printf("%s %s\n", catalog_text(309), s->fileName);
  } else {
    msg_printf("%s %s.\n", catalog_text(314), s->fileName);
  }
}

int keyringpassword(RingToolState *s) {
  return s->ringPassword == nullptr ? keyringsetpassword(s) : keyringchangepassword(s);
}

int require_password(RingToolState *s) {
  if (s->ringPassword != nullptr) return 1;
  return keyringpassword(s);
}

char *rt_stash_display_name(const char *ringName) {
  size_t n = std::strlen(ringName);
  const char *dot = nullptr;
  // Only a dot among the last four characters starts an extension. For "key.kyr" it is found at
  // back = 4, keep is 4, and text 310 follows "key."; "keyring" has none, so text 311 follows all
  // 7 characters. The caller frees the result.
  for (size_t back = 1; back <= 4 && back <= n; ++back)
    if (ringName[n - back] == '.') {
      dot = ringName + n - back;
      break;
    }
  const char *ext = catalog_text(dot != nullptr ? 310 : 311);
  size_t keep = dot != nullptr ? size_t(dot - ringName) + 1 : n;
  char *out = static_cast<char *>(std::malloc(keep + std::strlen(ext) + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, ringName, keep);
  std::strcpy(out + keep, ext);
  return out;
}

void keyringstash(RingToolState *s) {
  if (require_password(s) != 1) return;
  if (webdb_stash(s->fileName, s->ringPassword) != 0) {
    rt_say_pause(313);
    return;
  }
  char *shown = rt_stash_display_name(s->fileName);
  msg_printf("%s %s\n", catalog_text(312), shown != nullptr ? shown : "");
  std::free(shown);
  pause_prompt();
}

void keyringreceivecert(RingToolState *s) {
  char name[RT_LINE] = {};
  std::snprintf(name, sizeof name, "%s", kCertFile);
  char prompt[kPromptMax];
  msg_sprintf(prompt, sizeof prompt, "%s %s.\n", catalog_text(333), kCertFile);
  ask_text(prompt, name);
  FILE *in = platFopen(name, "r");
  if (in == nullptr) {
    msg_printf("%s %s.\n", catalog_text(334), name);
    pause_prompt();
    return;
  }
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  int rc = S_ReadCertificate(&der, &derLen, in);
  bool go = true;
  if (rc != 0 && rc != X509_SELF_SIGNED) {
    rt_say("%s\n", 335);
    rt_say("%s\n", 336);
    rt_say("%s\n", 337);
    pause_prompt();
    go = false;
  } else if (rc == X509_SELF_SIGNED) {
    rt_say("%s", 338);
    go = ask_yes_no() == 'Y';
  }
  if (go) {
    int added = webdb_addcert(der, derLen, nullptr, nullptr);
    char label[RT_LINE];
    // The first try passes no label, and the database asks for one through this code. If ask_label
    // gives up, added still holds the code, so the failure message follows.
    while (added == int(WEBDB_NEED_LABEL)) {
      if (!ask_label(label)) break;
      added = webdb_addcert(der, derLen, label, nullptr);
    }
    if (added == 0) {
      rebuild_labels(s, 0);
      s->modified = 1;
      rt_say_pause(339);
    } else {
      rt_say_pause(340);
    }
  }
  // Refused and declined certificates come through here too, so the stream and der are released on
  // each path after the open.
  std::fclose(in);
  std::free(der);
}
