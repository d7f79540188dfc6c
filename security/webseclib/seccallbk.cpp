// The host callback table: the library's own table with its defaults, the
// exported set-up functions, and small helpers that call the host's words.
// The table is never freed; a host table is copied into it, never kept.
#include "seccallbk.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "secport.h"

namespace {

extern "C" {
void *defaultContext() { return nullptr; }
void defaultNothing() {}
void defaultFreeText(char *) {}
char *defaultNoLine(void *, void *) { return nullptr; }
intptr_t defaultZero() { return 0; }
int defaultPrompt(char *) { return 0; }
const char *defaultPath() { return nullptr; }
const char *defaultMessage(int) { return "Enter password: "; }
int defaultReport(const char *, int, int) { return 0; }
}

template <typename Fn>
SecCbWord word(Fn fn) {
  return reinterpret_cast<SecCbWord>(fn);
}

void installDefaults(SecCbWord *t) {
  std::memset(t, 0, kSecCbTableBytes);
  t[kCbSize] = kSecCbTableBytes;
  t[kCbContext] = word(&defaultContext);
  t[kCbFreeText] = word(&defaultFreeText);
  t[kCbReadLine] = word(&defaultNoLine);
  for (size_t slot : {50, 56}) t[slot] = word(&defaultNothing);
  for (size_t slot : {57, 59, 60, 63, 73}) t[slot] = word(&defaultZero);
  t[kCbPromptPassword] = word(&defaultPrompt);
  t[kCbKeyRingPath] = word(&defaultPath);
  t[kCbMessageText] = word(&defaultMessage);
  t[kCbReport] = word(&defaultReport);
}

SecCbWord libraryTable[kSecCbWords];
std::once_flag libraryTableSetUp;

}  // namespace

SecCbWord *sec_callbacks() {
  // Set up on first use rather than at load, so nothing can fail at load.
  std::call_once(libraryTableSetUp, [] { installDefaults(libraryTable); });
  return libraryTable;
}

extern "C" SecCbWord *init_callbacks() {
  auto *t = static_cast<SecCbWord *>(std::calloc(kSecCbWords, sizeof(SecCbWord)));
  if (t != nullptr) installDefaults(t);
  return t;
}

extern "C" int set_security_callbacks(SecCbWord *host) {
  SecCbWord *own = sec_callbacks();
  if (host == nullptr) return 0;
  size_t size = host[kCbSize];
  if (size > kSecCbTableBytes) return sec_return_error(kSecCbRefused);
  if (size >= kSecCbFullMinBytes) {
    if (intptr_t(host[kCbVersion]) > kSecCbInterfaceVersion ||
        intptr_t(host[kCbMustNotBePositive]) > 0)
      return sec_return_error(kSecCbRefused);
    host[kCbVersion] = kSecCbInterfaceVersion;
    std::memcpy(own, host, size / sizeof(SecCbWord) * sizeof(SecCbWord));
  } else if (size > sizeof(SecCbWord)) {
    // An older table: its slot words start at word 1 and land from word 29
    // on, as far as the library's table reaches.
    size_t slots = size / sizeof(SecCbWord) - 1;
    if (slots > kSecCbWords - kSecCbOldFirstWord) slots = kSecCbWords - kSecCbOldFirstWord;
    std::memcpy(own + kSecCbOldFirstWord, host + 1, slots * sizeof(SecCbWord));
  }
  if (sec_create_mutexes() != 0) return sec_return_error(-1);
  return 0;
}

void *sec_host_context() {
  auto fn = sec_cb<SecCbContextFn>(kCbContext);
  return fn ? fn() : nullptr;
}

char *sec_host_strdup(const char *text) {
  char *cell = nullptr;
  if (auto fn = sec_cb<SecCbTextFn>(kCbTextSet)) fn(&cell, text);
  return cell;
}

void sec_host_append(char **cell, const char *text) {
  if (auto fn = sec_cb<SecCbTextFn>(kCbTextAppend)) fn(cell, text);
}

void *sec_host_list_new() {
  auto fn = sec_cb<SecCbListNewFn>(kCbListNew);
  return fn ? fn(sec_host_context()) : nullptr;
}

void sec_host_list_add(void *list, void *object) {
  if (auto fn = sec_cb<SecCbListAddFn>(kCbListAdd)) fn(list, object, sec_host_context());
}

int sec_host_casecmp(const char *a, const char *b) {
  // Without the host's comparison (a host that skipped its table) the
  // library compares the same way itself rather than calling address 0.
  if (auto fn = sec_cb<SecCbCompareFn>(kCbCompareNoCase)) return fn(a, b);
  return strcasecmp(a, b);
}

int sec_host_ncasecmp(const char *a, const char *b, int n) {
  if (auto fn = sec_cb<SecCbCompareNFn>(kCbCompareNoCaseN)) return fn(a, b, n);
  return strncasecmp(a, b, size_t(n));
}

const char *sec_host_message(int number) {
  auto fn = sec_cb<SecCbMessageFn>(kCbMessageText);
  const char *text = fn ? fn(number) : nullptr;
  return text ? text : "";
}

int sec_host_report(const char *text, int level) {
  auto fn = sec_cb<SecCbReportFn>(kCbReport);
  return fn ? fn(text, level, 0) : 0;
}
