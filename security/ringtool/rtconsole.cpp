// The key ring tool's console: catalogue texts, line reading with trimming,
// the yes/no question, the pause, menu items and the menu scheme every menu
// follows, the label list that mirrors the key database and the expiry
// report. Every typed line is wiped once it has been used.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ctoolkit.h"
#include "ringtool.h"
#include "seccat.h"
#include "webdb.h"
#include "x509trust.h"

namespace {

// kSecCatFailed also means "not opened yet", so after a failed open the next lookup tries again.
SecCatHandle catalogHandle = kSecCatFailed;

// Message numbers of an item's key and text.
int keyMessage(int id) {
  // Each item owns two consecutive messages, key then text. RT_STASH has the last id, 229, but its
  // pair 464/465 sits between those of RT_PASSWORD (204: 462/463) and RT_RECEIVE (205: 466/467),
  // hence the separate case.
  if (id == RT_STASH) return 464;
  if (id <= RT_PASSWORD) return 454 + 2 * (id - RT_NEW);
  return 466 + 2 * (id - RT_RECEIVE);
}

char *heapCopy(const char *text) {
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

int rt_save_declined = 0;
int rt_request_kind = 1;

// Opens the catalogue on first use. Callers must not free the result; a text that has to be kept
// is copied, as new_menuitem does.
const char *catalog_text(int number) {
  if (catalogHandle == kSecCatFailed) {
    catalogHandle = msgcat_open(kSecCatName, 1);
    if (catalogHandle == kSecCatFailed) return kSecCatOpenError;
  }
  return msgcat_get(catalogHandle, 1, number, "");
}

void rt_catalog_reset() {
  if (catalogHandle != kSecCatFailed) sec_catclose(catalogHandle);
  catalogHandle = kSecCatFailed;
}

void debug_trace(const char *) {}

void wipe_text(char *text) {
  if (text != nullptr) CT_Wipe(text, std::strlen(text));
}

// The old text is freed before the new one is copied, so text must not point into *cell. A null
// text just leaves the cell null.
void set_text(char **cell, const char *text) {
  clear_text(cell);
  if (text != nullptr) *cell = heapCopy(text);
}

void clear_text(char **cell) {
  wipe_text(*cell);
  std::free(*cell);
  *cell = nullptr;
}

// Returns a heap copy without its line ending, which the caller wipes and frees with clear_text,
// or null when memory runs out. At the end of input it does not return.
char *read_line() {
  char buffer[RT_LINE] = {};
  if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) {
    // The end of input chooses nothing for ever: leave the way a user would.
    if (std::feof(stdin) || std::ferror(stdin)) std::exit(0);
  }
  size_t n = std::strlen(buffer);
  // Noted before the line ending is stripped, which removes the evidence. With 255 characters
  // typed, fgets fills the buffer and leaves the newline unread, so the loop below must consume
  // it; 254 characters and their newline still fit.
  bool whole = n > 0 && buffer[n - 1] == '\n';
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  // The rest of a longer line is dropped, so that it is not taken for the
  // answer to the next question.
  if (!whole && n == RT_LINE - 1) {
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    }
  }
  char *copy = heapCopy(buffer);
  CT_Wipe(buffer, sizeof buffer);
  return copy;
}

// Takes over the text in *cell: it is wiped, freed and nulled once the trimmed copy exists. For "
// ab" and a tab, start is 1 and end is 3, so "ab" is copied. A null cell counts as an empty text.
char *trim_line(char **cell) {
  const char *text = *cell != nullptr ? *cell : "";
  size_t start = 0, end = std::strlen(text);
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  char *copy = static_cast<char *>(std::malloc(end - start + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text + start, end - start);
    copy[end - start] = '\0';
  }
  clear_text(cell);
  return copy;
}

char *read_trimmed() {
  char *line = read_line();
  return trim_line(&line);
}

void pause_prompt() {
  msg_printf("%s", catalog_text(RT_MSG_PAUSE));
  std::fflush(stdout);
  char *line = read_line();
  clear_text(&line);
}

// Repeats until the answer is clear and returns 'Y' or 'N' whatever the language: if message 301
// starts with "J", a typed "j" becomes 'Y'. Plain Y and N are also taken.
char ask_yes_no() {
  char yes = char(std::toupper(static_cast<unsigned char>(catalog_text(301)[0])));
  char no = char(std::toupper(static_cast<unsigned char>(catalog_text(302)[0])));
  char c = 0;
  while (c != 'Y' && c != 'N') {
    msg_printf("%s\n", catalog_text(300));
    std::fflush(stdout);
    char *line = read_trimmed();
    c = char(std::toupper(static_cast<unsigned char>(line != nullptr ? line[0] : 0)));
    clear_text(&line);
    // The test for 0 keeps an empty line from matching an empty catalogue text, whose first
    // character is 0 too.
    if (c != 0 && c == yes) c = 'Y';
    if (c != 0 && c == no) c = 'N';
  }
  return c;
}

// buffer must hold RT_LINE bytes. On an empty answer it stays untouched, so the caller's earlier
// contents survive; ask_label empties it instead.
int ask_text(const char *prompt, char *buffer) {
  msg_printf(prompt);
  std::fflush(stdout);
  char *line = read_trimmed();
  int got = line != nullptr && line[0] != '\0';
  if (got) std::snprintf(buffer, RT_LINE, "%s", line);
  clear_text(&line);
  return got;
}

int ask_label(char *buffer) {
  msg_printf("%s\n", catalog_text(303));
  std::fflush(stdout);
  char *line = read_trimmed();
  int got = line != nullptr && line[0] != '\0';
  if (got)
    std::snprintf(buffer, RT_LINE, "%s", line);
  else
    buffer[0] = '\0';
  clear_text(&line);
  return got;
}

void rt_say(const char *format, int number) { msg_printf(format, catalog_text(number)); }

void rt_say_pause(int number) {
  rt_say("%s\n", number);
  pause_prompt();
}

// ---- menu items -----------------------------------------------------------

menuitem *rt_item(RingToolState *s, int id) {
  for (menuitem &item : s->items)
    if (item.id == id) return &item;
  return nullptr;
}

void new_menuitem(menuitem *item, int id, int enabled) {
  item->id = id;
  item->enabled = enabled;
  // An item with a bad id still gets a key and a text, so that it can be shown and cleared like
  // the others.
  if (id < RT_ITEM_FIRST || id > RT_ITEM_LAST) {
    debug_trace("In new_menuitem. Received bad menuid");
    item->key = ' ';
    item->text = heapCopy("Invalid Menu Item");
    return;
  }
  item->key = catalog_text(keyMessage(id))[0];
  item->text = heapCopy(catalog_text(keyMessage(id) + 1));
}

void show_menuitem(const menuitem *item) {
  if (item->enabled) msg_printf("%c - %s\n", item->key, item->text);
}

// Passing the previous result through lets a caller fold this over several items; a disabled item
// never changes it.
int match_menuitem(const menuitem *item, char typed, int previous) {
  return item->enabled && item->key == typed ? item->id : previous;
}

void enable_menuitem(RingToolState *s, int id) {
  if (menuitem *item = rt_item(s, id)) item->enabled = 1;
}

void disable_menuitem(RingToolState *s, int id) {
  if (menuitem *item = rt_item(s, id)) item->enabled = 0;
}

void clear_menuitem(menuitem *item) {
  item->id = 0;
  item->enabled = 0;
  item->key = 0;
  clear_text(&item->text);
}

// Every id in ids must belong to an item of s, because the result of rt_item is used without a
// null test.
int rt_menu_choice(RingToolState *s, const int *ids, int count) {
  for (int i = 0; i < count; ++i) show_menuitem(rt_item(s, ids[i]));
  msg_printf("\n%s", catalog_text(RT_MSG_CHOICE));
  std::fflush(stdout);
  char *line = read_trimmed();
  // Only the typed character is raised to upper case, so an item's key has to be upper case in the
  // catalogue to be matched by a letter.
  char typed = char(std::toupper(static_cast<unsigned char>(line != nullptr ? line[0] : 0)));
  clear_text(&line);
  int chosen = 0;
  // If two enabled items share a key, the later one in ids wins.
  for (int i = 0; i < count; ++i) chosen = match_menuitem(rt_item(s, ids[i]), typed, chosen);
  return chosen;
}

// ---- label list and expiry ------------------------------------------------

void free_labels(RingToolState *s) {
  while (LabelNode *node = s->labels) {
    // The head moves on before the node is freed, so the list ends up null and can be rebuilt at
    // once.
    s->labels = node->next;
    std::free(node->label);
    std::free(node);
  }
}

void rebuild_labels(RingToolState *s, int withRoots) {
  free_labels(s);
  // The roots are loaded before the walk so that it can meet them; a failure is only traced and
  // the list is still built.
  if (withRoots && Get_Hard_ROOTs() != 0) debug_trace("Error loading hard roots.\n");
  LabelNode *tail = nullptr;
  webdb_node *cursor = nullptr;
  while (webdb_entry *e = webdb_getnext(&cursor)) {
    auto *node = static_cast<LabelNode *>(std::calloc(1, sizeof(LabelNode)));
    if (node != nullptr) {
      const webdb_field &f = e->field[WEBDB_LABEL];
      // The field carries a length and need not end in a zero; the extra zeroed byte terminates
      // the label, and a length of 0 gives "".
      node->label = static_cast<char *>(std::calloc(f.len + 1u, 1));
      if (node->label != nullptr && f.len > 0) std::memcpy(node->label, f.data, f.len);
      node->previous = tail;
      if (tail != nullptr)
        tail->next = node;
      else
        s->labels = node;
      // tail advances only when a node was allocated, so running out of memory skips that entry
      // without breaking the links.
      tail = node;
    }
    webdb_freewebdb(e);
    // A null cursor is also how the walk began, so it must not be passed in again after the last
    // entry.
    if (cursor == nullptr) break;
  }
}

int check_password_expiry(int report) {
  if (!report) return 0;
  uint32_t expiry = webdb_qpasswdexpire();
  if (expiry == 0) return 1;
  // Both times are widened to signed 64 bits, so a past expiry gives a negative number instead of
  // wrapping. Three days ahead is 259200 / 86400 = 3 and shows message 304; two days past is -2
  // and shows 305.
  int64_t days = (int64_t(expiry) - int64_t(std::time(nullptr))) / RT_DAY;
  rt_say_pause(days >= 0 ? 304 : 305);
  return 1;
}
