// The option error record: what the front end reports when an options file
// is wrong (the failing line, its first word, its number and its file) and
// the reader's result. One record per front end, reset before each read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OPTERR_TEXT_SIZE = 1024;
constexpr size_t OPTERR_FILE_SIZE = 1281;

struct OptErrRec {
  char optionText[OPTERR_TEXT_SIZE];  // first word of the failing line, or the server name
  char lineText[OPTERR_TEXT_SIZE];    // the whole failing line
  char fileName[OPTERR_FILE_SIZE];    // the file that held it
  int32_t lineNumber;                 // counting from 1
  int32_t returnCode;                 // the reader's result
  OptErrRec *(*new_OptErrRec)();
  void (*delete_OptErrRec)(OptErrRec *rec);
  void (*optErrReset)(OptErrRec *rec);
  void (*yield)();
};

// A cleared record, the caller's to delete (null allowed); null without
// memory. Reset clears every field and sets the slots again.
OptErrRec *new_OptErrRec();
void delete_OptErrRec(OptErrRec *rec);
void optErrReset(OptErrRec *rec);
