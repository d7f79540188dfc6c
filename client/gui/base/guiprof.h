// The GUI profile "vld.ini": values the client learns between runs, one
// "key=value" line each, and the list of owned strings it is kept in.
#pragma once

#include <string>

// A singly linked list of owned strings with a cursor, so that a walk over
// every index costs one step per string.
class DcgStringList {
 public:
  DcgStringList() = default;
  ~DcgStringList() { Clear(); }
  DcgStringList(const DcgStringList &) = delete;
  DcgStringList &operator=(const DcgStringList &) = delete;

  void Add(const char *text);
  int Count() const { return count_; }
  // Null outside 0..Count()-1.
  const char *Get(int index);
  void Set(int index, const char *text);
  void Remove(int index);
  void Clear();
  // Appends the file's lines (line ends removed); a missing file adds
  // nothing. Lines longer than the reader's 489 characters become several.
  void ReadFile(const char *fileName);
  // 0, or -1 when the file cannot be written. The lines go to a temporary
  // file beside it that then replaces the file, so a failed write leaves
  // the old file whole.
  int WriteFile(const char *fileName) const;

 private:
  struct Node {
    std::string text;
    Node *next = nullptr;
  };
  Node *at(int index);
  Node *head_ = nullptr, *tail_ = nullptr;
  int count_ = 0;
  Node *cursor_ = nullptr;
  int cursorIndex_ = -1;
};

class BaseDataClass {
 public:
  // Reads the file when one is named.
  explicit BaseDataClass(const char *fileName = nullptr);
  BaseDataClass(const BaseDataClass &) = delete;
  BaseDataClass &operator=(const BaseDataClass &) = delete;

  // 1 and the value when the key is there (an integer read from the start
  // of the value); 0 otherwise or without a key.
  int GetInt(const char *key, int *value);
  int SetInt(const char *key, int value);
  int GetDouble(const char *key, double *value);
  int SetDouble(const char *key, double value);
  int Delete(const char *key);
  void SaveIfChanged();
  void Save(const char *fileName);

  int IsLoaded() const { return loaded_; }
  // 1 when the profile is kept in a file (which may not exist yet).
  int IsNamed() const { return named_ ? 1 : 0; }
  int IsChanged() const { return changed_; }
  DcgStringList &Lines() { return lines_; }

 private:
  // The index of the key's line and the start of its value, or -1.
  int Find(const char *key, const char **value);
  int SetLine(const char *key, const char *line, const char *valueText);

  DcgStringList lines_;
  int loaded_ = 0;
  int changed_ = 0;
  std::string fileName_;
  bool named_ = false;
};
