// The profile file and its line list.

#include "guiprof.h"

#include "platreplace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Keeps a profile's lines in memory and writes them back once something has changed. BaseDataClass
// loads the file in its constructor, finds lines by key, and sets changed_ when a setter or Delete
// alters the list; SaveIfChanged then writes the whole list if a file was named. DcgStringList
// holds the lines in file order, so lines that no call touches keep their text and place.
constexpr size_t kLineRead = 489;  // characters of one read
constexpr size_t kLineFormat = 500;

// The value part of a formatted "key=value" line (empty when the line was
// cut inside the key).
const char *valueOf(const char *line, const char *key) {
  // The extra 1 steps over the '='. For key "Width" and line "Width=80", skip is 6 and the result
  // is "80".
  const size_t skip = std::strlen(key) + 1;
  return skip <= std::strlen(line) ? line + skip : "";
}
}  // namespace

void DcgStringList::Add(const char *text) {
  Node *n = new Node{text ? text : "", nullptr};
  if (tail_) tail_->next = n;
  else head_ = n;
  tail_ = n;
  ++count_;
  cursor_ = nullptr;
  cursorIndex_ = -1;
}

DcgStringList::Node *DcgStringList::at(int index) {
  if (index < 0 || index >= count_) return nullptr;
  Node *n = head_;
  int i = 0;
  // The cursor helps only forwards: after index 4, index 5 takes one step, while index 3 walks
  // again from the head.
  if (cursor_ && cursorIndex_ >= 0 && index >= cursorIndex_) {
    n = cursor_;
    i = cursorIndex_;
  }
  for (; i < index; ++i) n = n->next;
  cursor_ = n;
  cursorIndex_ = index;
  return n;
}

// The text belongs to the list; the pointer holds only until that line is set or removed, or the
// list is cleared.
const char *DcgStringList::Get(int index) {
  Node *n = at(index);
  return n ? n->text.c_str() : nullptr;
}

void DcgStringList::Set(int index, const char *text) {
  if (Node *n = at(index)) n->text = text ? text : "";
}

void DcgStringList::Remove(int index) {
  if (index < 0 || index >= count_) return;
  Node *prev = index > 0 ? at(index - 1) : nullptr;
  Node *n = prev ? prev->next : head_;
  (prev ? prev->next : head_) = n->next;
  // Without this, removing the last line would leave tail_ on a deleted node and the next Add
  // would write through it. Removing the only line leaves both ends null.
  if (tail_ == n) tail_ = prev;
  delete n;
  --count_;
  cursor_ = nullptr;
  cursorIndex_ = -1;
}

void DcgStringList::Clear() {
  while (head_) {
    Node *n = head_;
    head_ = n->next;
    delete n;
  }
  tail_ = nullptr;
  count_ = 0;
  cursor_ = nullptr;
  cursorIndex_ = -1;
}

void DcgStringList::ReadFile(const char *fileName) {
  if (!fileName) return;
  FILE *f = std::fopen(fileName, "r");
  if (!f) return;
  char buf[kLineRead + 1];
  while (std::fgets(buf, sizeof buf, f)) {
    // A line of 600 characters arrives as two reads and becomes entries of 489 and 111.
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    Add(buf);
  }
  std::fclose(f);
}

int DcgStringList::WriteFile(const char *fileName) const {
  if (!fileName || !*fileName) return -1;
  std::string text;
  for (const Node *n = head_; n; n = n->next) {
    text += n->text;
    text += '\n';
  }
  // Replaced in one step (two clients saving at once each leave a whole
  // file); the new file keeps the access rights the user gave the old one.
  return platReplaceFile(fileName, text, 0666) == 0 ? 0 : -1;
}

BaseDataClass::BaseDataClass(const char *fileName) {
  if (fileName) {
    fileName_ = fileName;
    named_ = true;
    lines_.ReadFile(fileName);
  }
  // A named file that is missing or has no lines gives 0 here, although IsNamed returns 1.
  loaded_ = lines_.Count() > 0 ? 1 : 0;
}

int BaseDataClass::Find(const char *key, const char **value) {
  if (!key || !*key || lines_.Count() == 0) return -1;
  const size_t len = std::strlen(key);
  for (int i = 0; i < lines_.Count(); ++i) {
    const char *line = lines_.Get(i);
    if (std::strncmp(line, key, len) != 0) continue;
    // Spaces before the '=' are skipped but those after it stay in the value.
    const char *v = line + len;
    while (*v == ' ') ++v;
    if (*v == '=') ++v;
    if (value) *value = v;
    return i;
  }
  return -1;
}

int BaseDataClass::GetInt(const char *key, int *value) {
  const char *v = nullptr;
  if (Find(key, &v) < 0) return 0;
  // Text that does not start with a number gives 0, and the call still returns 1 because the key
  // was found.
  if (value) *value = std::atoi(v);
  return 1;
}

int BaseDataClass::GetDouble(const char *key, double *value) {
  const char *v = nullptr;
  if (Find(key, &v) < 0) return 0;
  if (value) *value = std::atof(v);
  return 1;
}

int BaseDataClass::SetLine(const char *key, const char *line, const char *valueText) {
  const char *old = nullptr;
  const int i = Find(key, &old);
  // The same value text leaves changed_ alone, so setting 80 over "Width=80" causes no write.
  if (i >= 0 && std::strcmp(old, valueText) == 0) return 1;
  if (i >= 0) lines_.Set(i, line);
  else lines_.Add(line);
  changed_ = 1;
  return 1;
}

int BaseDataClass::SetInt(const char *key, int value) {
  if (!key) return 0;
  char line[kLineFormat];
  std::snprintf(line, sizeof line, "%s=%d", key, value);
  return SetLine(key, line, valueOf(line, key));
}

int BaseDataClass::SetDouble(const char *key, double value) {
  if (!key) return 0;
  char line[kLineFormat];
  // %g keeps six significant digits: 0.1234567 is stored as 0.123457.
  std::snprintf(line, sizeof line, "%s=%g", key, value);
  return SetLine(key, line, valueOf(line, key));
}

int BaseDataClass::Delete(const char *key) {
  if (!key) return 0;
  const int i = Find(key, nullptr);
  // A key that is not there still returns 1 but does not mark the profile as changed.
  if (i >= 0) {
    lines_.Remove(i);
    changed_ = 1;
  }
  return 1;
}

void BaseDataClass::SaveIfChanged() {
  if (changed_ && named_) Save(fileName_.c_str());
}

void BaseDataClass::Save(const char *fileName) {
  if (changed_) (void)lines_.WriteFile(fileName);
  changed_ = 0;
}
