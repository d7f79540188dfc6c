// Helpers for the message-layer tests: a writer of repository files built
// byte by byte (so that tests can make corrupt ones), a scoped NLS global
// whose output callbacks record what they are given, and the compiled
// repository of the build.
#pragma once

#include "veqnls.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nltest {

// One segment: header fields and the bytes that follow it.
struct Segment {
  int severity;
  std::string response;
  std::string text;
  bool more;
};

// A repository laid out like the real one: header, index, records. Each
// message is a list of segments starting at its own record.
class RepoBuilder {
 public:
  RepoBuilder();
  void setDefaults(int date, int time, int number);
  void setMark(const std::string &mark);
  // A message of one or more segments; returns its record number.
  unsigned add(unsigned number, const std::vector<Segment> &segments);
  // A message whose text is split into segments of at most 511 bytes.
  unsigned addText(unsigned number, int severity, const std::string &text,
                   const std::string &response = "");
  // An index entry pointing anywhere, for corrupt files.
  void setIndex(unsigned number, unsigned record);
  std::string bytes() const;
  void write(const std::string &path) const;

 private:
  std::string header_;
  std::map<unsigned, unsigned> index_;
  std::vector<std::string> records_;  // message bodies, each padded to 64
  unsigned maxNumber_ = 0;
};

// Stored text of a plain message: marker byte, format, terminator.
std::string plain(const std::string &format);
// Stored text of a structured message.
struct Desc {
  int count;
  int type;
  std::string conv;
};
std::string structured(const std::vector<int> &order, const std::vector<Desc> &descs,
                       const std::vector<std::string> &pieces);

// The NLS global with recording callbacks for all severities, created in the
// constructor and torn down in the destructor.
class ScopedNls {
 public:
  ScopedNls();
  ~ScopedNls();
  static std::vector<std::string> &output();  // texts given to the callbacks
  static std::vector<int> &severities();

 private:
};

// The repository the build compiled from the catalogue.
std::string builtRepository();

} // namespace nltest
