// Pipes, child processes and standard handles; the global heap.

#include "winapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Stops when ReadFile fails or delivers nothing, so on a pipe it returns only after every write
// end is closed; a caller still holding one would wait here forever.
std::string readAll(HANDLE h) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

TEST(WinProc, ChildReadsAndWritesThroughPipes) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &sa, 0));
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &sa, 0));
  // The attributes made all four ends inheritable. The two the parent keeps are taken out again,
  // or the child would hold a write end of its own input and never see it end.
  ASSERT_TRUE(SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0));
  ASSERT_TRUE(SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0));
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  char cmd[] = "tr.exe a-z A-Z";  // ".exe" names the host program without it
  ASSERT_TRUE(CreateProcessA(nullptr, cmd, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // The child has its own copies now. If the parent kept outWrite open, readAll below would never
  // reach the end.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(inWrite, "backup\n", 7, &written, nullptr));
  EXPECT_EQ(written, 7u);
  // Closing the last write end is what tells tr its input is over, so it can finish and exit.
  CloseHandle(inWrite);
  EXPECT_EQ(readAll(outRead), "BACKUP\n");
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(outRead);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(WinProc, QuotedArgumentsAndExitCode) {
  PROCESS_INFORMATION pi = {};
  // The quotes must keep "exit 3" one argument: split in two, sh would run a bare exit with 3 as
  // its $0 and return 0.
  char cmd[] = "sh -c \"exit 3\"";
  ASSERT_TRUE(CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(WinProc, MissingProgramAndBadHandles) {
  PROCESS_INFORMATION pi = {};
  char cmd[] = "no-such-program-vld.exe";
  EXPECT_FALSE(CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  int notAHandle = 0;
  DWORD n;
  EXPECT_FALSE(WriteFile(&notAHandle, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
}

TEST(WinProc, BrokenPipeIsAnErrorNotASignal) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  // With no reader left, a POSIX write raises SIGPIPE, which by default would end the whole test
  // process.
  CloseHandle(r);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(w, "lost", 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(w);
}

TEST(WinProc, SetStdHandleMovesTheRuntimeStream) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  int saved = dup(2);
  ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, w));
  std::fputs("via stderr\n", stderr);
  std::fflush(stderr);
  // Restores stderr and also drops the pipe's write end from descriptor 2; together with
  // CloseHandle(w) this lets readAll finish.
  dup2(saved, 2);
  close(saved);
  CloseHandle(w);
  EXPECT_EQ(readAll(r), "via stderr\n");
  CloseHandle(r);
}

TEST(WinMem, GlobalAllocFixedAndZeroed) {
  auto *z = static_cast<unsigned char *>(GlobalAlloc(GPTR, 100));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 100; i++) EXPECT_EQ(z[i], 0);
  EXPECT_EQ(GlobalFree(z), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GlobalAlloc(0x0002 /* movable */, 10), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A block of zero bytes still yields a pointer, so null keeps meaning failure.
  void *zero = GlobalAlloc(GMEM_FIXED, 0);
  EXPECT_NE(zero, nullptr);
  GlobalFree(zero);
}

}  // namespace
