// The key ring tool's start-up, main menu and shutdown. The tool makes the
// library's locks itself, builds its menu items from the catalogue and runs
// the main menu until the user leaves; the key database is never written
// back without the user's save.

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "ringtool.h"
#include "seccat.h"
#include "secport.h"

namespace {

// Items in the order they are made (which is not the order they are shown).
constexpr int kMakeOrder[RT_ITEMS] = {
    RT_NEW, RT_OPEN, RT_SAVE, RT_SAVE_AS, RT_PASSWORD, RT_STASH, RT_KEYMENU, RT_RECEIVE, RT_EXIT,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218,
    219, 220, 221, 222, 223, 224, 225, 226, 227, 228};
constexpr int kMainShown[RT_MAIN_ITEMS] = {RT_NEW,      RT_OPEN,  RT_SAVE,    RT_SAVE_AS, RT_PASSWORD,
                                           RT_STASH,    RT_RECEIVE, RT_KEYMENU, RT_EXIT};

int startEnabled(int id) { return id == RT_NEW || id == RT_OPEN || id == RT_EXIT; }

}  // namespace

RingToolState *rt_new_state() {
  auto *s = static_cast<RingToolState *>(std::calloc(1, sizeof(RingToolState)));
  if (s == nullptr) return nullptr;
  for (int i = 0; i < RT_ITEMS; ++i) new_menuitem(&s->items[i], kMakeOrder[i], startEnabled(kMakeOrder[i]));
  s->keySizeCount = 2;
  s->keySizes[0] = 508;
  s->keySizes[1] = 512;
  return s;
}

void rt_free_state(RingToolState *s) {
  if (s == nullptr) return;
  for (menuitem &item : s->items) clear_menuitem(&item);
  rt_clear_request_fields(s);
  clear_text(&s->ringPassword);
  clear_text(&s->newPassword);
  clear_text(&s->confirmPassword);
  clear_text(&s->oldPassword);
  clear_text(&s->transferPassword);
  clear_text(&s->selectedLabel);
  clear_text(&s->requestFileName);
  std::free(s->fileName);
  free_labels(s);
  std::free(s);
}

void mainmenu_loop(RingToolState *s) {
  for (;;) {
    int chosen = 0;
    while (chosen == 0) {
      msg_printf("\n%s\n", catalog_text(306));
      msg_printf("\n%s %s\n\n", catalog_text(307),
                 s->fileName != nullptr ? s->fileName : catalog_text(RT_MSG_NONE));
      chosen = rt_menu_choice(s, kMainShown, RT_MAIN_ITEMS);
    }
    switch (chosen) {
      case RT_NEW: keyringnew(s); break;
      case RT_OPEN: keyringopen(s); break;
      case RT_SAVE: keyringsave(s, 0); break;
      case RT_SAVE_AS: keyringsave(s, 1); break;
      case RT_PASSWORD: keyringpassword(s); break;
      case RT_STASH: keyringstash(s); break;
      case RT_RECEIVE: keyringreceivecert(s); break;
      case RT_KEYMENU: keymenu_loop(s); break;
      case RT_EXIT:
        keyringsavechanges(s);
        if (!rt_save_declined) return;
        rt_save_declined = 0;
        break;
    }
  }
}

int ringtool_main() {
  std::setlocale(LC_ALL, "");
  if (sec_create_mutexes() < 0) return RT_EXIT_FAILURE;
  RingToolState *s = rt_new_state();
  if (s == nullptr) return RT_EXIT_FAILURE;
  if (rt_item(s, RT_NEW)->text == nullptr || rt_item(s, RT_NEW)->text[0] == '\0') {
    msg_printf("Error accessing message catalog\n");
    rt_free_state(s);
    return RT_EXIT_FAILURE;
  }
  msg_printf("\n\n");
  msg_printf("%s\n", catalog_text(295));
  msg_printf("%s\n", catalog_text(296));
  msg_printf("%s\n\n", catalog_text(297));
  std::fflush(stdout);
  debug_trace("Debugging code enabled");
  mainmenu_loop(s);
  rt_free_state(s);
  return 0;
}
