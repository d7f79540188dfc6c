// Shared helpers of the file-layer tests: error-log capture, attribute
// records filled with recognisable bytes, and FILETIME arithmetic.
#pragma once

#include "ntfileio.h"
#include "procopts.h"

#include <cstdint>
#include <string>

namespace filestest {

// Collects the lines written to the error log while it lives.
class ErrorLogCapture {
 public:
  ErrorLogCapture();
  ~ErrorLogCapture();
  ErrorLogCapture(const ErrorLogCapture &) = delete;
  ErrorLogCapture &operator=(const ErrorLogCapture &) = delete;
  const std::string &text() const;
};

// A fresh options object with its defaults, current while it lives.
class CurrentOptions {
 public:
  CurrentOptions();
  ~CurrentOptions();
  CurrentOptions(const CurrentOptions &) = delete;
  CurrentOptions &operator=(const CurrentOptions &) = delete;
  OptionValues *values() const;
  optionObject *object() const { return obj_; }

 private:
  optionObject *obj_;
  optionObject *previous_;
};

// SeSecurityPrivilege enabled in the process token while it lives, as the
// front ends enable it at start-up (the NTFS records read the system access
// list). enabled() is false where the process cannot hold it (not run by an
// administrator).
class SecurityPrivilege {
 public:
  SecurityPrivilege();
  ~SecurityPrivilege();
  SecurityPrivilege(const SecurityPrivilege &) = delete;
  SecurityPrivilege &operator=(const SecurityPrivilege &) = delete;
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
};

// Seconds since 1970 (UTC) as a FILETIME.
FILETIME unixToFileTime(int64_t seconds, uint32_t hundredNs = 0);
uint64_t fileTimeTicks(FILETIME ft);

// A record as fioGetAttrib builds it for a plain file, with every block
// byte that these tests do not set to something else holding its offset.
FioAttrib patternRecord();

} // namespace filestest
