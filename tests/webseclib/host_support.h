// A host program of the tests for webseclib: a full callback table whose
// lists, texts and streams behave like a web host's HTTP library, and which
// records the reports the library makes. Texts come from the catalogue of
// the build ("secnls.cat" beside the library) or, in numbered mode, as
// "#<number>" so that a test sees which message was asked for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "seccallbk.h"
#include "shttpinfo.h"

namespace wshost {

struct Report {
  std::string text;
  int level;
};

// The host's state; reset by install().
struct Host {
  std::vector<Report> reports;
  bool numberedTexts = true;  // "#<n>" instead of catalogue texts
  int modeWord = 0;           // word 61
};
Host &host();

// Installs the host's table (full size) and clears its state.
void install();
// The folder of the built catalogue, for NLSPATH.
std::string catalogueDir();

// A host list's objects, in list order.
std::vector<void *> listObjects(void *list);
std::vector<std::string> listTexts(void *list);
// The text in a cell made by the library, released afterwards.
std::string take(char **cell);

// A request of the host: word 22 holds its record.
struct Request {
  void *words[32] = {};
  explicit Request(HTShttpInfo *record) { words[22] = record; }
};

// A record made by HTShttpInfo_new and freed at the end of the scope.
struct Record {
  HTShttpInfo *r;
  Record();
  ~Record();
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  HTShttpInfo *operator->() { return r; }
};

}  // namespace wshost
