// The key menu: choosing the key to work on, showing an entry, deleting it,
// making it the default, marking its public key as a trusted root, and
// moving keys between key rings as armored text under a transfer password.
// An import reads a bounded part of the file and says so when there is more.

#include <cstdlib>
#include <cstring>

#include <string>

#include "certbuild.h"
#include "ctoolkit.h"
#include "ringtool.h"
#include "seccat.h"
#include "stash.h"
#include "webdb.h"

#include "drivetable.h"

namespace {

// Runs the key menu as a loop that sets which items are enabled, shows them and hands the chosen
// one to its command. The commands share RingToolState: its selected label names the entry to work
// on, and that entry is looked up afresh for each use and freed at the end of the scope. Commands
// that change the database set modified and rebuild the label list. Export and import meet in the
// armored text, protected by the transfer password.
struct EntryCopy {
  webdb_entry *e;
  explicit EntryCopy(const char *label) : e(label != nullptr ? webdb_getentrybylabel(label) : nullptr) {}
  ~EntryCopy() {
    if (e != nullptr) webdb_freewebdb(e);
  }
  // The destructor frees e, so a copy holding the same pointer would free it twice.
  EntryCopy(const EntryCopy &) = delete;
  EntryCopy &operator=(const EntryCopy &) = delete;
};

bool holdsPrivateKey(const char *label) {
  EntryCopy entry(label);
  return entry.e != nullptr && entry.e->field[WEBDB_PRIVATE].len > 0;
}

int keymenu(RingToolState *s) {
  int chosen = 0;
  while (chosen == 0) {
    const char *none = catalog_text(RT_MSG_NONE);
    msg_printf("\n%s\n", catalog_text(450));
    msg_printf("%s %s\n", catalog_text(307), s->fileName != nullptr ? s->fileName : none);
    msg_printf("%s  %s\n\n", catalog_text(451), s->selectedLabel != nullptr ? s->selectedLabel : none);
    // Room for the longest list: 6 fixed items, 3 that need a selection, the request item and the
    // back item, 6 + 3 + 1 + 1 = 11. A further item needs a larger array.
    int ids[11];
    int n = 0;
    for (int id : {RT_SELECT, RT_INFO, RT_DELETE, RT_NEWKEY, RT_IMPORT, RT_EXPORT}) ids[n++] = id;
    if (s->selectedLabel != nullptr) {
      for (int id : {RT_DEFAULT, RT_ROOT, RT_UNROOT}) ids[n++] = id;
      // A request is signed with the key itself, so the item is listed only for an entry with a
      // private key; keymenu_loop enables it without testing this.
      if (holdsPrivateKey(s->selectedLabel)) ids[n++] = RT_REQUEST;
    }
    ids[n++] = RT_BACK;
    chosen = rt_menu_choice(s, ids, n);
  }
  return chosen;
}

void KeySelect(RingToolState *s) {
  LabelNode *node = s->labels;
  if (node == nullptr) return;
  static constexpr int kShown[] = {RT_BR_SELECT, RT_BR_BACK, RT_BR_NEXT, RT_BR_PREV};
  // Next and previous are disabled at the ends of the list, which keeps node from becoming null in
  // the switch below, so both are set again after each move.
  for (;;) {
    enable_menuitem(s, RT_BR_SELECT);
    enable_menuitem(s, RT_BR_BACK);
    (node->next != nullptr ? enable_menuitem : disable_menuitem)(s, RT_BR_NEXT);
    (node->previous != nullptr ? enable_menuitem : disable_menuitem)(s, RT_BR_PREV);
    int chosen = 0;
    while (chosen == 0) {
      msg_printf("\n %s %s\n\n", catalog_text(356),
                 node->label != nullptr ? node->label : catalog_text(RT_MSG_NONE));
      chosen = rt_menu_choice(s, kShown, 4);
    }
    switch (chosen) {
      case RT_BR_SELECT: set_text(&s->selectedLabel, node->label); return;
      case RT_BR_NEXT: node = node->next; break;
      case RT_BR_PREV: node = node->previous; break;
      default: return;
    }
  }
}

void KeyShowInfo(RingToolState *s) {
  EntryCopy entry(s->selectedLabel);
  if (entry.e == nullptr) return;
  msg_printf("%s \n\n", catalog_text(357));
  msg_printf("%s %s\n", catalog_text(452), s->selectedLabel);
  char *text = nullptr;
  if (X509_LabelTo1485(s->selectedLabel, &text) == 0 && text != nullptr)
    msg_printf("%s\n%s\n", catalog_text(358), text);
  else
    rt_say("%s\n", 359);
  std::free(text);
  if (entry.e->field[WEBDB_PRIVATE].len > 0) rt_say("%s\n", 360);
  if (int bits = webdb_pksize(entry.e)) msg_printf("%s %d.\n", catalog_text(361), bits);
  if (entry.e->field[WEBDB_SECRET].len > 0) rt_say("%s\n", 362);
  if (entry.e->field[WEBDB_CHAIN].len > 0) rt_say("%s\n", 363);
  if (entry.e->flags & WEBDB_FLAG_ROOT) rt_say("%s\n", 364);
  pause_prompt();
}

// The confirmed single-entry commands.
struct Confirmed {
  int item, question, success, failure, cancel;
};
// RT_ROOT has 435 and not 434 as its cancel message, because confirmedCommand uses 434 for an
// entry that is not found.
constexpr Confirmed kConfirmed[] = {
    {RT_DELETE, 440, 441, 442, 443},
    {RT_DEFAULT, 427, 428, 429, 430},
    {RT_ROOT, 431, 432, 433, 435},
    {RT_UNROOT, 436, 437, 438, 439},
};

// Carries out one row of kConfirmed after a Y from the user. Another reply, a missing entry or a
// non-zero result returns before modified is set, so the ring counts as changed only after a
// success.
void confirmedCommand(RingToolState *s, const Confirmed &c) {
  msg_printf("%s %s\n", catalog_text(426), s->selectedLabel);
  msg_printf(c.item == RT_DEFAULT ? "%s \n" : "%s\n", catalog_text(c.question));
  if (ask_yes_no() != 'Y') {
    rt_say_pause(c.cancel);
    return;
  }
  unsigned rc;
  if (c.item == RT_DELETE) {
    rc = webdb_delentrybylabel(s->selectedLabel);
    if (rc == 0) clear_text(&s->selectedLabel);
  } else if (c.item == RT_DEFAULT) {
    rc = webdb_setdefault(s->selectedLabel);
  } else {
    // Root marking works on the public key bytes, not the label, so the entry must stay alive
    // until the call on pk has returned.
    EntryCopy entry(s->selectedLabel);
    if (entry.e == nullptr) {
      rt_say_pause(434);
      return;
    }
    const webdb_field &pk = entry.e->field[WEBDB_PUBLIC];
    rc = c.item == RT_ROOT ? webdb_designateroot(pk.data, pk.len) : webdb_removeroot(pk.data, pk.len);
  }
  if (rc != 0) {
    rt_say_pause(c.failure);
    return;
  }
  s->modified = 1;
  rebuild_labels(s, 0);
  rt_say_pause(c.success);
}

// Returns 1 and replaces the transfer password only when both replies match; otherwise the earlier
// password stays. Both typed strings are cleared either way.
int ask_transfer_password(RingToolState *s) {
  char *first = S_GetPassword(catalog_text(341));
  char *second = first != nullptr ? S_GetPassword(catalog_text(342)) : nullptr;
  int ok = first != nullptr && second != nullptr && std::strcmp(first, second) == 0;
  if (ok) set_text(&s->transferPassword, first);
  clear_text(&first);
  clear_text(&second);
  if (!ok) rt_say_pause(324);
  return ok;
}

void KeyExportToFile(RingToolState *s) {
  char name[RT_LINE] = {};
  if (!ask_text(catalog_text(343), name)) return;
  if (!ask_transfer_password(s)) return;
  // Append mode lets several exports gather in one file, which KeyImportFromFile reads block by
  // block.
  FILE *out = platFopen(name, "a");
  if (out == nullptr) {
    rt_say_pause(347);
    return;
  }
  EntryCopy entry(s->selectedLabel);
  if (entry.e == nullptr) {
    rt_say_pause(346);
  } else {
    debug_trace("KeyExportToFile - database entry found ");
    char *armored = nullptr;
    if (PK_chgpw_and_armor(entry.e, &armored, s->ringPassword, s->transferPassword) != 0) {
      rt_say_pause(345);
    } else {
      debug_trace("KeyExportToFile - PK_chgpw_and_armor worked");
      bool ok = std::fprintf(out, "%s\n%s\n%s%s\n", s->selectedLabel, ARMOR_BEGIN, armored, ARMOR_END) > 0;
      // Buffered text may fail only when it is flushed, so success waits for this. The flush comes
      // first in the expression so that it runs even after a failed fprintf.
      ok = std::fflush(out) == 0 && ok;
      rt_say_pause(ok ? 344 : 347);
    }
    clear_text(&armored);
  }
  std::fclose(out);
}

// One block of the import: 1 imported, 0 the import ends, -1 ends with the
// count reset (the transfer password was not given again).
int importBlock(RingToolState *s, char *block, uint32_t len) {
  std::string text(block, len);
  for (;;) {
    webdb_entry *entry = nullptr;
    int rc = PK_chgpw_and_dearmor(&entry, text.c_str(), s->transferPassword, s->ringPassword);
    // A wrong password does not end the import: the same block is tried again with a new one. The
    // first try uses the ring password, which KeyImportFromFile puts in place.
    if (rc == int(WEBDB_BAD_PASSWORD)) {
      if (entry != nullptr) webdb_freewebdb(entry);
      if (!ask_transfer_password(s)) return -1;
      continue;
    }
    if (rc != 0 || entry == nullptr) {
      if (entry != nullptr) webdb_freewebdb(entry);
      return 0;
    }
    debug_trace("KeyImportFromFile - PK_chgpw_dearmor worked ");
    int result = 0;
    // Tries to add the entry until its label is free. Only WEBDB_LABEL_EXISTS leads to another
    // round; a different error, or no new label from the user, leaves result at 0.
    for (;;) {
      unsigned added = webdb_additem(entry);
      if (added == 0) {
        debug_trace("KeyImportFromFile - webdb_additem");
        rebuild_labels(s, 0);
        s->modified = 1;
        const webdb_field &l = entry->field[WEBDB_LABEL];
        // The stored length may count the closing zero byte, as it does after the renaming below;
        // c_str() makes the reader stop there.
        std::string label(reinterpret_cast<const char *>(l.data), l.len);
        set_text(&s->selectedLabel, label.c_str());
        rt_say("%s\n", 349);
        result = 1;
        break;
      }
      if (added != WEBDB_LABEL_EXISTS) {
        rt_say("%s\n", 350);
        break;
      }
      char label[RT_LINE];
      if (!ask_label(label)) break;
      // The length includes the closing zero byte, so "key1" is stored with 4 + 1 = 5 bytes.
      webdb_setfield(entry, WEBDB_LABEL, reinterpret_cast<const uint8_t *>(label),
                     uint32_t(std::strlen(label) + 1));
      s->modified = 1;
    }
    webdb_freewebdb(entry);
    CT_Wipe(text.data(), text.size());
    return result;
  }
}

void KeyImportFromFile(RingToolState *s) {
  if (require_password(s) != 1) {
    rt_say_pause(354);
    return;
  }
  char name[RT_LINE] = {};
  if (!ask_text(catalog_text(348), name)) {
    rt_say_pause(354);
    return;
  }
  FILE *in = platFopen(name, "rb");
  if (in == nullptr) {
    rt_say("%s\n", 353);
    rt_say_pause(354);
    return;
  }
  debug_trace("KeyImportFromFile - file opened ok ");
  // One byte more than fread may fill, so a zero byte follows the data even when the buffer is
  // full.
  char *buffer = static_cast<char *>(std::calloc(RT_IMPORT_BUFFER + 1, 1));
  if (buffer == nullptr) {
    rt_say("%s\n", 352);
    rt_say_pause(354);
    std::fclose(in);
    return;
  }
  size_t got = std::fread(buffer, 1, RT_IMPORT_BUFFER, in);
  // A full buffer alone does not prove there is more, since the file may be exactly that long; one
  // further byte decides it.
  bool longer = got == size_t(RT_IMPORT_BUFFER) && std::fgetc(in) != EOF;
  std::fclose(in);
  int imported = 0;
  if (got == 0) {
    rt_say("%s\n", 351);
  } else {
    if (longer) rt_say("%s\n", RT_MSG_IMPORT_CUT);
    set_text(&s->transferPassword, s->ringPassword);
    char *cursor = buffer;
    uint32_t remaining = uint32_t(got);
    char *block = nullptr;
    uint32_t blockLen = 0;
    while (webdb_findarmorstring(&cursor, &remaining, &block, &blockLen) == 0) {
      int rc = importBlock(s, block, blockLen);
      // With results 1, 1, 0 the count stays 2 and message 354 is not shown. With 1, 1, -1 it
      // drops to 0 and the message appears, though the two entries already added stay in the
      // database.
      if (rc < 0) imported = 0;
      if (rc <= 0) break;
      ++imported;
    }
  }
  CT_Wipe(buffer, RT_IMPORT_BUFFER);
  std::free(buffer);
  if (imported == 0) rt_say("%s\n", 354);
  pause_prompt();
}

}  // namespace

void keymenu_loop(RingToolState *s) {
  // Item states are worked out again on each pass, because the last command may have changed the
  // selection or the root mark.
  for (;;) {
    for (int id : {RT_SELECT, RT_NEWKEY, RT_IMPORT, RT_BACK}) enable_menuitem(s, id);
    if (s->selectedLabel != nullptr) {
      EntryCopy entry(s->selectedLabel);
      if (entry.e != nullptr) {
        if (entry.e->flags & WEBDB_FLAG_ROOT) {
          disable_menuitem(s, RT_ROOT);
          enable_menuitem(s, RT_UNROOT);
        } else {
          disable_menuitem(s, RT_UNROOT);
          (entry.e->field[WEBDB_PUBLIC].len > 0 ? enable_menuitem : disable_menuitem)(s, RT_ROOT);
        }
      } else {
        rt_say_pause(434);
      }
      for (int id : {RT_INFO, RT_DELETE, RT_EXPORT, RT_DEFAULT, RT_REQUEST}) enable_menuitem(s, id);
    } else {
      for (int id : {RT_INFO, RT_DELETE, RT_EXPORT, RT_DEFAULT, RT_ROOT, RT_UNROOT})
        disable_menuitem(s, id);
    }
    int chosen = keymenu(s);
    switch (chosen) {
      case RT_SELECT: KeySelect(s); break;
      case RT_INFO: KeyShowInfo(s); break;
      case RT_NEWKEY: KeyNewWithRequest(s); break;
      case RT_IMPORT: KeyImportFromFile(s); break;
      case RT_EXPORT: KeyExportToFile(s); break;
      case RT_REQUEST: KeyRequestFromExisting(s); break;
      case RT_BACK: return;
      default:
        for (const Confirmed &c : kConfirmed)
          if (c.item == chosen) confirmedCommand(s, c);
        break;
    }
  }
}
