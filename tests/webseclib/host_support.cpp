// The test host program of webseclib (see host_support.h). Host texts and
// lists are plain heap blocks; the host keeps every list it made reachable
// until the process ends, as a long-running host's request lists are.
#include "host_support.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "seccat.h"

namespace wshost {
namespace {

// Never destroyed, so the lists stay reachable for the leak check at exit.
std::vector<void *> &allLists() {
  static auto *lists = new std::vector<void *>;
  return *lists;
}

extern "C" {
// install() stores the addresses of these functions as plain words, so the compiler cannot check
// them against the library: each argument list has to match the slot it is put into.
void *hostContext() { return nullptr; }
void hostFreeText(char *text) { std::free(text); }
// Walks to the tail so that the list keeps the order of adding: A then B gives head, A, B. The
// list must not be null.
void hostListAdd(void *list, void *object, void *) {
  auto *n = static_cast<HostListNode *>(list);
  while (n->next) n = n->next;
  n->next = new HostListNode{object, nullptr};
}
// The head node carries no object; an empty list is a head whose next is null. Adding, deleting
// and listObjects() all rely on this.
void *hostListNew(void *) {
  auto *head = new HostListNode{nullptr, nullptr};
  allLists().push_back(head);
  return head;
}
// Frees the nodes but not the objects they point to, which stay with whoever added them.
void hostListDelete(void *list, void *) {
  auto *n = static_cast<HostListNode *>(list)->next;
  while (n) {
    HostListNode *next = n->next;
    delete n;
    n = next;
  }
  std::erase(allLists(), list);
  delete static_cast<HostListNode *>(list);
}
// The cell must hold null or a heap block, as free accepts both. The text must not lie inside the
// old block, which is gone before the copy is made.
void hostTextSet(char **cell, const char *text) {
  std::free(*cell);
  *cell = strdup(text);
}
void hostTextAppend(char **cell, const char *text) {
  if (*cell == nullptr) {
    *cell = strdup(text);
    return;
  }
  // Adding "cd" to "ab" gives a = 2 and b = 2: the block grows to 5 bytes and b + 1 = 3 bytes are
  // copied, the terminator among them.
  size_t a = std::strlen(*cell), b = std::strlen(text);
  char *joined = static_cast<char *>(std::realloc(*cell, a + b + 1));
  std::memcpy(joined + a, text, b + 1);
  *cell = joined;
}
int hostCompare(const char *a, const char *b) { return strcasecmp(a, b); }
int hostCompareN(const char *a, const char *b, int n) { return strncasecmp(a, b, size_t(n)); }
const char *hostMessage(int number) {
  // In numbered mode the pointer returned is good only until the next call on the same thread; the
  // caller must not free it.
  static thread_local std::string text;
  if (host().numberedTexts) {
    text = "#" + std::to_string(number);
    return text.c_str();
  }
  return sec_msg_text(number);
}
int hostReport(const char *text, int level, int) {
  host().reports.push_back({text, level});
  return 0;
}
int hostModeWord() { return host().modeWord; }
}

// Finds the Stream behind a handle, which is the address of its `in`. The map is never destroyed,
// so a Stream that dies late in the process can still remove itself.
std::map<void *, Stream *> &streams() {
  static auto *all = new std::map<void *, Stream *>;
  return *all;
}
Stream *streamOf(void *handle) {
  auto it = streams().find(handle);
  return it == streams().end() ? nullptr : it->second;
}

extern "C" {
char *hostReadLine(void *stream, void *) {
  Stream *s = streamOf(stream);
  if (s == nullptr || s->lineAt >= s->lines.size()) return nullptr;
  char *line = strdup(s->lines[s->lineAt++].c_str());
  // Lines left plus one: with two lines the count is 2 after the first read and 1 after the last,
  // so it does not reach 0 here.
  s->in.count = intptr_t(s->lines.size() - s->lineAt) + 1;
  return line;
}
char *hostNextHeader(void *stream, void *) {
  Stream *s = streamOf(stream);
  // The comparison lets one call past the last header through, which returns the empty line. With
  // two headers, calls one and two give them, the third gives "" and the fourth null.
  if (s == nullptr || s->headerAt > s->headers.size()) return nullptr;
  size_t at = s->headerAt++;
  return strdup(at < s->headers.size() ? s->headers[at].c_str() : "");
}
// Gives a pointer into the stream's own string, unlike the two readers above, which hand out a
// fresh block per call.
char *hostStatusLine(void *stream, void *) {
  Stream *s = streamOf(stream);
  return s ? s->status.data() : nullptr;
}
void hostReadMore(void *stream) {
  Stream *s = streamOf(stream);
  if (s == nullptr) return;
  ++s->refills;
  // The extra data is added once; later refills are still counted but add nothing. Appending may
  // move the string's storage, so the words must be set again afterwards.
  s->data += s->more;
  s->more.clear();
  s->rebuffer();
}
int hostPrompt(char *buffer) {
  ++host().prompts;
  // The prompt is counted even when no answer is left. Answers are used up from the front, one per
  // prompt.
  if (host().passwords.empty()) return 0;
  std::string pw = host().passwords.front();
  host().passwords.erase(host().passwords.begin());
  // strncpy fills all 131 bytes, with zeros after a shorter password, so the buffer must hold at
  // least that many.
  std::strncpy(buffer, pw.c_str(), 131);
  return 1;
}
const char *hostKeyRingPath() { return host().keyRingPath.empty() ? nullptr : host().keyRingPath.c_str(); }
int hostPromptBarred() { return host().promptBarred ? 1 : 0; }

// Works because `stream` is the first member of Output and so shares its address; it has to stay
// first.
Output *outputOf(HostOutputStream *stream) { return reinterpret_cast<Output *>(stream); }
void outEnd(HostOutputStream *stream) { outputOf(stream)->ended = true; }
void outText(HostOutputStream *stream, const char *text) {
  ++outputOf(stream)->writes;
  outputOf(stream)->written += text;
}
void outBytes(HostOutputStream *stream, const char *bytes, int length) {
  ++outputOf(stream)->writes;
  outputOf(stream)->written.append(bytes, size_t(length));
}
// With failAfter 2 the status is 0 after the first and second write and -1 from the third on. A
// negative failAfter means no failure.
void outStatus(HostOutputStream *stream, int *status) {
  Output *o = outputOf(stream);
  *status = o->failAfter >= 0 && o->writes > o->failAfter ? -1 : 0;
}
const HostOutputOps kOutputOps = {nullptr, outEnd, nullptr, nullptr, outText, outBytes, outStatus};
// Each Output is a heap object of its own, so the pointer returned stays good while the vector
// grows, until install() resets the host.
HostOutputStream *hostOpenOutput(void *, void *) {
  host().outputs.push_back(std::make_unique<Output>());
  Output *o = host().outputs.back().get();
  o->stream.ops = &kOutputOps;
  o->failAfter = host().outputFailAfter;
  return &o->stream;
}
}

}  // namespace

Host &host() {
  static Host h;
  return h;
}

Stream::Stream() { streams()[handle()] = this; }
Stream::~Stream() { streams().erase(handle()); }
// The count only says whether there is data (1) or none (0); the size is end minus start. Call
// this after each change to data.
void Stream::rebuffer() {
  in.start = data.data();
  in.end = data.data() + data.size();
  in.count = data.empty() ? 0 : 1;
}

std::vector<std::string> reportsAt(int level) {
  std::vector<std::string> out;
  for (const Report &r : host().reports)
    if (r.level == level) out.push_back(r.text);
  return out;
}

void install() {
  // Drops the reports, passwords and outputs of the previous test, so pointers to old outputs are
  // dead from here on. Registered streams and lists are kept.
  host() = Host{};
  SecCbWord *t = init_callbacks();
  t[kCbContext] = reinterpret_cast<SecCbWord>(&hostContext);
  t[kCbFreeText] = reinterpret_cast<SecCbWord>(&hostFreeText);
  t[kCbListAdd] = reinterpret_cast<SecCbWord>(&hostListAdd);
  t[kCbListNew] = reinterpret_cast<SecCbWord>(&hostListNew);
  t[kCbListDelete] = reinterpret_cast<SecCbWord>(&hostListDelete);
  t[kCbTextSet] = reinterpret_cast<SecCbWord>(&hostTextSet);
  t[kCbTextAppend] = reinterpret_cast<SecCbWord>(&hostTextAppend);
  t[kCbCompareNoCase] = reinterpret_cast<SecCbWord>(&hostCompare);
  t[kCbCompareNoCaseN] = reinterpret_cast<SecCbWord>(&hostCompareN);
  t[kCbMessageText] = reinterpret_cast<SecCbWord>(&hostMessage);
  t[kCbReport] = reinterpret_cast<SecCbWord>(&hostReport);
  t[kCbModeWord] = reinterpret_cast<SecCbWord>(&hostModeWord);
  t[kCbReadLine] = reinterpret_cast<SecCbWord>(&hostReadLine);
  t[kCbNextHeader] = reinterpret_cast<SecCbWord>(&hostNextHeader);
  t[kCbStatusLine] = reinterpret_cast<SecCbWord>(&hostStatusLine);
  t[kCbReadMore] = reinterpret_cast<SecCbWord>(&hostReadMore);
  t[kCbPromptPassword] = reinterpret_cast<SecCbWord>(&hostPrompt);
  t[kCbKeyRingPath] = reinterpret_cast<SecCbWord>(&hostKeyRingPath);
  t[kCbPromptBarred] = reinterpret_cast<SecCbWord>(&hostPromptBarred);
  t[kCbOpenOutput] = reinterpret_cast<SecCbWord>(&hostOpenOutput);
  set_security_callbacks(t);
  std::free(t);
}

std::string catalogueDir() {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/security/webseclib";
}

std::vector<void *> listObjects(void *list) {
  std::vector<void *> out;
  if (list == nullptr) return out;
  for (auto *n = static_cast<HostListNode *>(list)->next; n; n = n->next) out.push_back(n->object);
  return out;
}

std::vector<std::string> listTexts(void *list) {
  std::vector<std::string> out;
  for (void *o : listObjects(list)) out.push_back(static_cast<const char *>(o));
  return out;
}

// A null cell and an empty text both give "". The cell is cleared, so taking twice does not free
// twice.
std::string take(char **cell) {
  std::string text = *cell ? *cell : "";
  std::free(*cell);
  *cell = nullptr;
  return text;
}

Record::Record() : r(HTShttpInfo_new()) {}
Record::~Record() {
  // The texts the parsers stored belong to the host: release them.
  for (char **cell : {&r->preKeyText, &r->preKeyName, &r->macTime, &r->macValue, &r->errorText})
    std::free(*cell);
  // Deleting a list frees only its nodes, so the texts are released here, while the record still
  // exists and its lists can be walked.
  for (void *list : {r->nonces, r->nonceEchoes})
    for (void *text : listObjects(list)) std::free(text);
  HTShttpInfo_delete(r);
}

}  // namespace wshost
