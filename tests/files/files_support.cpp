// Shared helpers of the file-layer tests.

#include "files_support.h"

#include <gtest/gtest.h>

#include "ntsec.h"
#include "trace.h"
#include "winapi.h"

#include <cstring>

namespace filestest {

namespace {

// The hook takes no context argument, so the lines land in one buffer shared by all captures:
// starting a second one empties the text of the first.
std::string g_log;

int appendLine(const char *text) {
  g_log += text;
  return 0;
}

} // namespace

ErrorLogCapture::ErrorLogCapture() {
  g_log.clear();
  TrMessageHooks hooks{};
  hooks.logLine = appendLine;
  trSetMessageHooks(&hooks);
}

ErrorLogCapture::~ErrorLogCapture() { trSetMessageHooks(nullptr); }

const std::string &ErrorLogCapture::text() const { return g_log; }

// True needs both a zero result from the enabling call and the privilege then reported as enabled;
// either one failing leaves enabled() false.
SecurityPrivilege::SecurityPrivilege()
    : enabled_(psEnablePrivilege(SE_SECURITY_NAME) == 0 && platPrivilegeEnabled(SE_SECURITY_NAME)) {}

SecurityPrivilege::~SecurityPrivilege() { static_cast<void>(psDisablePrivilege(SE_SECURITY_NAME)); }

CurrentOptions::CurrentOptions()
    : obj_(new_optionObject(ctCLBackup, nullptr)), previous_(optGetCurrentObj()) {
  EXPECT_EQ(optSetDefaults(obj_, 1), 0);
  optSetCurrentObj(obj_);
}

CurrentOptions::~CurrentOptions() {
  // The earlier object becomes current again before this one is deleted, so the current pointer is
  // not left on freed memory.
  optSetCurrentObj(previous_);
  delete_optionObject(obj_);
}

OptionValues *CurrentOptions::values() const { return obj_->values; }

FILETIME unixToFileTime(int64_t seconds, uint32_t hundredNs) {
  // FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before 1970; second 0
  // therefore gives 116444736000000000 ticks.
  uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + hundredNs;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint64_t fileTimeTicks(FILETIME ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FioAttrib patternRecord() {
  FioAttrib a;
  std::memset(&a, 0, sizeof a);
  a.recordKind = FIO_KIND_WINNT;
  a.version = FIO_RECORD_VERSION;
  a.objType = FIO_OBJTYPE_FILE;
  a.size = Make64(1, 0x2345);
  for (size_t i = 0; i < FIO_DEP_SIZE; i++) a.dep[i] = static_cast<uint8_t>(i);
  // Set after the loop, which would otherwise overwrite the form byte with its offset.
  a.dep[kDepForm] = FIO_DEP_FORM;
  return a;
}

} // namespace filestest
