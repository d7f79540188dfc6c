// The host callback table: everything webseclib needs from the program that
// loads it (password prompt, key ring name, texts by number, reports, and the
// host HTTP library's lists, texts and streams) comes through one
// process-wide table of pointer-sized words. The library's own table is set
// up with its defaults on first use; a host installs its table once, before
// it calls anything that needs the words whose default is none.
#pragma once

#include <cstddef>
#include <cstdint>

// One word of the table: a size or a host function pointer.
using SecCbWord = uintptr_t;

// Word numbers and sizes. Words hold pointers, so the table is 74 words of
// pointer size: 592 bytes on a 64-bit host. A host table of 72 to 74 words
// (576 to 592 bytes) is a full-size table; a smaller one is an older table
// that lacks words 1 to 28 and whose slots land from word 29 on.
constexpr size_t kSecCbWords = 74;
constexpr size_t kSecCbTableBytes = kSecCbWords * sizeof(SecCbWord);
constexpr size_t kSecCbFullMinBytes = 72 * sizeof(SecCbWord);
constexpr size_t kSecCbOldFirstWord = 29;
constexpr int kSecCbInterfaceVersion = 2;
constexpr int kSecCbRefused = 1004;

enum SecCbSlot : size_t {
  kCbSize = 0,
  kCbVersion = 9,
  kCbMustNotBePositive = 10,
  kCbContext = 30,
  kCbFreeText = 31,
  kCbReadLine = 32,
  kCbReadBytes = 33,
  kCbNextHeader = 34,
  kCbStatusLine = 35,
  kCbListAdd = 37,
  kCbListNew = 39,
  kCbListDelete = 40,
  kCbTextSet = 42,
  kCbTextAppend = 43,
  kCbCompareNoCase = 44,
  kCbCompareNoCaseN = 45,
  kCbOpenOutput = 46,
  kCbPromptPassword = 53,
  kCbKeyRingPath = 54,
  kCbMessageText = 55,
  kCbReport = 58,
  kCbModeWord = 61,
  kCbReadMore = 62,
  kCbPromptBarred = 64,
};

// Report levels of word 58.
constexpr int kSecReportInfo = 1;
constexpr int kSecReportError = 2;
constexpr int kSecReportProgress = 4;

// The host functions, by word.
extern "C" {
using SecCbContextFn = void *(*)();
using SecCbFreeTextFn = void (*)(char *text);
using SecCbReadLineFn = char *(*)(void *stream, void *context);
using SecCbListAddFn = void (*)(void *list, void *object, void *context);
using SecCbListNewFn = void *(*)(void *context);
using SecCbListDeleteFn = void (*)(void *list, void *context);
using SecCbTextFn = void (*)(char **cell, const char *text);
using SecCbCompareFn = int (*)(const char *a, const char *b);
using SecCbCompareNFn = int (*)(const char *a, const char *b, int n);
using SecCbPromptFn = int (*)(char *buffer);  // 132-character buffer
using SecCbPathFn = const char *(*)();
using SecCbMessageFn = const char *(*)(int number);
using SecCbReportFn = int (*)(const char *text, int level, int zero);
using SecCbIntFn = int (*)();
using SecCbStreamFn = void (*)(void *stream);
}

// A host list: a head node, then nodes {object, next}; the objects are
// reached by following next from the head.
struct HostListNode {
  void *object;
  HostListNode *next;
};

extern "C" {
// A new table with the library's defaults (calloc; the caller owns it), or
// none when memory is short.
SecCbWord *init_callbacks();
// Installs a host table over the library's: 0, 1004 for a table refused
// (size above the library's, or a full-size table with word 9 above 2 or
// word 10 above 0), -1 when the library's locks cannot be made.
int set_security_callbacks(SecCbWord *table);
}

// The library's table (set up with the defaults on first use).
SecCbWord *sec_callbacks();

template <typename Fn>
Fn sec_cb(SecCbSlot slot) {
  return reinterpret_cast<Fn>(sec_callbacks()[slot]);
}

// Helpers over the host's functions. Texts they hand out are the host's
// (made with word 42 or 43).
void *sec_host_context();
char *sec_host_strdup(const char *text);            // word 42 on an empty cell
void sec_host_append(char **cell, const char *text);  // word 43
void *sec_host_list_new();
void sec_host_list_add(void *list, void *object);
int sec_host_casecmp(const char *a, const char *b);  // word 44; 0 when equal
int sec_host_ncasecmp(const char *a, const char *b, int n);  // word 45
const char *sec_host_message(int number);            // word 55; never null
int sec_host_report(const char *text, int level);    // word 58
