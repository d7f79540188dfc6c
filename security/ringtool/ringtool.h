// The key ring tool: the process-wide state record, its menu items and the
// console routines every command uses. All texts shown come from set 1 of
// the catalogue "secnls.cat"; the tool holds only message numbers, print
// formats and a few fixed texts. Typed lines and passwords are wiped once
// used, and the state record never holds a password beyond what it needs.
#pragma once

#include <cstdint>
#include <cstdio>

// Menu item ids.
enum RtItem {
  RT_NEW = 200, RT_OPEN, RT_SAVE, RT_SAVE_AS, RT_PASSWORD, RT_RECEIVE = 205, RT_KEYMENU, RT_EXIT,
  RT_SELECT = 208, RT_INFO, RT_DELETE, RT_NEWKEY, RT_IMPORT, RT_EXPORT, RT_DEFAULT, RT_ROOT,
  RT_UNROOT, RT_REQUEST, RT_BACK,
  RT_BR_SELECT = 219, RT_BR_NEXT, RT_BR_PREV, RT_BR_BACK,
  RT_KIND_RFC = 223, RT_KIND_PKCS10, RT_KIND_CANCEL,
  RT_FIELDS_EDIT = 226, RT_FIELDS_ACCEPT, RT_FIELDS_CANCEL,
  RT_STASH = 229,
};
constexpr int RT_ITEM_FIRST = 200;
constexpr int RT_ITEM_LAST = 229;
constexpr int RT_ITEMS = 30;
constexpr int RT_MAIN_ITEMS = 9;

constexpr size_t RT_LINE = 256;         // a typed line: at most 255 characters
constexpr int RT_EXIT_FAILURE = -999;   // start-up failure
constexpr int RT_KEY_SIZES = 5;
constexpr int RT_IMPORT_BUFFER = 8192;  // bytes of a key file that an import reads
constexpr int RT_DAY = 86400;

// Catalogue messages named in more than one place.
constexpr int RT_MSG_OVERWRITE_DECLINED = 132;
constexpr int RT_MSG_PAUSE = 298;
constexpr int RT_MSG_CHOICE = 299;
constexpr int RT_MSG_NONE = 355;  // "(none)": the placeholder of unset texts
constexpr int RT_MSG_DAYS_RANGE = 514;
constexpr int RT_MSG_IMPORT_CUT = 515;
constexpr char RT_NONE[] = "(none)";
constexpr char RT_DEFAULT_RING[] = "keyfile.kyr";

struct menuitem {
  int32_t id;
  int32_t enabled;
  char key;
  char *text;
};

struct LabelNode {
  LabelNode *next;
  LabelNode *previous;
  char *label;
};

struct X509_AttrRecord;

struct RingToolState {
  menuitem items[RT_ITEMS];  // 200 201 202 203 204 229 205 206 207, then 208 to 228
  char *fileName;
  int modified;
  char *ringPassword;
  int keySizeCount;
  int32_t keySizes[RT_KEY_SIZES];
  LabelNode *labels;
  char *selectedLabel;
  X509_AttrRecord *nameAttrs;
  char *newPassword;
  char *confirmPassword;
  char *oldPassword;
  int expiryWanted;
  int32_t expiryDays;
  char *requestFileName;
  FILE *requestStream;
  char *reqLabel;
  char *reqCommonName;
  char *reqOrganization;
  char *reqUnit;
  char *reqCountry;
  char *reqLocality;
  char *reqState;
  char *reqPostalCode;
  int32_t reqKeySize;
  char *transferPassword;
};

extern int rt_save_declined;
extern int rt_request_kind;  // 1 RFC 1424, 0 PKCS #10

// ---- catalogue and console ------------------------------------------------
const char *catalog_text(int number);
void rt_catalog_reset();  // forgets the open catalogue (tests)
void debug_trace(const char *text);
void wipe_text(char *text);
void set_text(char **cell, const char *text);  // wipes and frees the old text
void clear_text(char **cell);
char *read_line();
char *trim_line(char **cell);
// read_line and trim_line in one; the raw line is wiped.
char *read_trimmed();
void pause_prompt();
char ask_yes_no();
int ask_text(const char *prompt, char *buffer);
int ask_label(char *buffer);
// Prints a catalogue message with a format of one %s.
void rt_say(const char *format, int number);
void rt_say_pause(int number);  // "%s\n", then the pause

// ---- menu items -----------------------------------------------------------
menuitem *rt_item(RingToolState *s, int id);
void new_menuitem(menuitem *item, int id, int enabled);
void show_menuitem(const menuitem *item);
int match_menuitem(const menuitem *item, char typed, int previous);
void enable_menuitem(RingToolState *s, int id);
void disable_menuitem(RingToolState *s, int id);
void clear_menuitem(menuitem *item);
// Shows the items in order, reads the choice and folds the match over the
// same items; 0 when nothing matched.
int rt_menu_choice(RingToolState *s, const int *ids, int count);

// ---- label list and expiry ------------------------------------------------
void rebuild_labels(RingToolState *s, int withRoots);
void free_labels(RingToolState *s);
int check_password_expiry(int report);

// ---- the program ----------------------------------------------------------
int ringtool_main();
RingToolState *rt_new_state();
void rt_free_state(RingToolState *s);
void mainmenu_loop(RingToolState *s);

// ---- key ring commands ----------------------------------------------------
void keyringsavechanges(RingToolState *s);
void keyringnew(RingToolState *s);
void keyringopen(RingToolState *s);
void keyringsave(RingToolState *s, int saveAs);
int keyringpassword(RingToolState *s);
int require_password(RingToolState *s);
void keyringstash(RingToolState *s);
void keyringreceivecert(RingToolState *s);
// The expiry time of a password that expires in days from now; false when
// the days are out of range (negative, or beyond what the file's 32-bit
// time holds).
bool rt_expiry_time(int64_t now, int64_t days, uint32_t *expiry);
// The stash name shown to the user, with the catalogue's extension texts.
char *rt_stash_display_name(const char *ringName);
void rt_enable_ring_items(RingToolState *s);

// ---- key menu -------------------------------------------------------------
void keymenu_loop(RingToolState *s);

// ---- certificate requests -------------------------------------------------
void KeyNewWithRequest(RingToolState *s);
void KeyRequestFromExisting(RingToolState *s);
void rt_clear_request_fields(RingToolState *s);
// The PKCS #10 composer: 0 with the subject Name and the request (new
// buffers), or 9 when an attribute is invalid or required ones are missing.
int rt_compose_pkcs10(const char *country, const char *state, const char *locality,
                      const char *organization, const char *unit, const char *commonName,
                      const char *postalCode, struct PKCS1_KeyCell *key, uint8_t **subject,
                      uint32_t *subjectLen, uint8_t **request, uint32_t *requestLen);
// The PKCS #10 writer: 0 when every line was written, -1 otherwise.
int rt_write_pkcs10(FILE *out, const uint8_t *request, uint32_t len);
