// A host program of the tests for webseclib: a full callback table whose
// lists, texts and streams behave like a web host's HTTP library, and which
// records the reports the library makes. Texts come from the catalogue of
// the build ("secnls.cat" beside the library) or, in numbered mode, as
// "#<number>" so that a test sees which message was asked for.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "seccallbk.h"
#include "secmsg.h"
#include "shttpinfo.h"

namespace wshost {

struct Report {
  std::string text;
  int level;
};

// A host input stream. The library sees `in` (its words 0 to 4); the rest
// is the host's: the buffered data, what a refill (word 62) adds, the
// header lines (word 34, then an empty line), the body lines (word 32) and
// the status line of the decoded message (word 35).
struct Stream {
  HostInputStream in{};
  std::string data;
  std::string more;
  std::vector<std::string> headers;
  std::vector<std::string> lines;
  std::string status = "HTTP/1.0 200 OK";
  size_t headerAt = 0;
  size_t lineAt = 0;
  int refills = 0;
  Stream();
  ~Stream();
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  void *handle() { return &in; }
  // Points the library's words at the data.
  void rebuffer();
};

// A host output stream opened through word 46.
struct Output {
  HostOutputStream stream;
  std::string written;
  bool ended = false;
  int failAfter = -1;  // writes after which the status turns negative
  int writes = 0;
};

// The host's state; reset by install().
struct Host {
  std::vector<Report> reports;
  bool numberedTexts = true;  // "#<n>" instead of catalogue texts
  int modeWord = 0;           // word 61
  std::vector<std::string> passwords;  // answers of the prompt (word 53)
  int prompts = 0;
  bool promptBarred = false;           // word 64
  std::string keyRingPath;             // word 54; empty: none
  std::vector<std::unique_ptr<Output>> outputs;  // opened through word 46
  int outputFailAfter = -1;            // for the next output
};
Host &host();
// The reports made at a level, as their texts.
std::vector<std::string> reportsAt(int level);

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
