// Object attributes under Windows 95 and 98: the comparison without NTFS
// times, shares or checksums, the 2 GB file-size limit and the Unicode
// file-name mode. The system is decided once per process, so nothing here
// asks for it in the parent; each case runs in a child of its own.

#include "ntfileio.h"

#include "files_support.h"
#include "testsupport.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using filestest::unixToFileTime;

namespace {

FioAttrib ntfsRecord() {
  FioAttrib a = filestest::patternRecord();
  a.fsType = 27;
  fioDepPut32(a.dep, kDepWinAttrs, 0x20);
  fioDepPutTime(a.dep, kDepWriteTime, unixToFileTime(1000000000));
  return a;
}

void setWrite(FioAttrib &a, int64_t seconds, uint32_t hundredNs) {
  fioDepPutTime(a.dep, kDepWriteTime, unixToFileTime(seconds, hundredNs));
}

} // namespace

namespace {

// Runs probe in a child with the platform reporting the given system.
int inChild(const char *os, const std::function<int()> &probe) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // _exit runs no destructors: the platform's folder is removed first.
    int rc;
    {
      vldtest::ScopedPlatform platform("C=/", os);
      rc = probe();
    }
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(AttribCompare, OutsideNTOnlyDosStampsAndNoShareCount) {
  int got = inChild("95", [] {
    FioAttrib s = ntfsRecord(), n = s;
    setWrite(n, 1000000000, 5000000);           // NTFS times are not compared on Windows 95
    fioDepPut32(n.dep, kDepShareCrc, 9);        // nor are shares
    fioDepPut32(n.dep, kDepSecCrc, 77);         // nor the NTFS checksum
    int r = fioCmpAttribs(&s, &n) == ATTRIBS_EQUAL ? 1 : 0;
    FioAttrib big = s;
    big.size = Make64Lo(0x80000000u);
    FioAttrib edge = s;
    edge.size = Make64Lo(0x7FFFFFFFu);
    r |= (!fioIsFilesizeSupported(&big) && fioIsFilesizeSupported(&edge)) ? 2 : 0;
    fioSetUnicodeFilenameMode(1);
    r |= fioGetUnicodeFilenameMode() == 0 ? 4 : 0;
    return r;
  });
  EXPECT_EQ(7, got) << "1: comparison, 2: the 2 GB limit, 4: no Unicode names on 95";
  EXPECT_EQ(1, inChild("98", [] {
              FioAttrib a = ntfsRecord();
              a.size = Make64Lo(0x80000000u);
              return fioIsFilesizeSupported(&a) ? 1 : 0;
            })) << "Windows 98 has no 2 GB limit";
}

