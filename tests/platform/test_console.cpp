// Console calls on a pseudo-terminal (cursor movement and reports, cursor
// visibility, raw keys with their prefix codes, no echo) and on redirected
// output, where they fail as on Windows.

#include "winapi.h"

#include "ptyrun.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using vldtest::PtyCursorAnswer;
using vldtest::runInPty;

namespace {

// Types the keys once the child has switched the terminal to raw mode, so
// that what the terminal would echo shows up in the output.
struct TypeWhenRaw {
  std::string keys;
  std::string after;  // wait for this text in the output first
  bool sent = false;
  void operator()(int master, const std::string &out) {
    if (sent || out.find(after) == std::string::npos || !vldtest::ptyIsRaw(master)) return;
    vldtest::ptyType(master, keys);
    sent = true;
  }
};

} // namespace

TEST(ConsoleKeys, ExtendedKeysComeWithTheirPrefixAndNothingIsEchoed) {
  TypeWhenRaw typist{std::string("a\x1b[A\x1bOP\x1b[3~\x7f\r\x1b[24~") + "z\x1b[5~\x1b[H\x1b", "GO"};
  auto run = runInPty(
      [] {
        std::printf("GO\n");
        std::fflush(stdout);
        std::string codes;
        for (int i = 0; i < 17; ++i) codes += std::to_string(_getch()) + ",";
        std::printf("K:%s\n", codes.c_str());
        return 0;
      },
      [&](int m, const std::string &o) { typist(m, o); });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // a, Up, F1, Delete, Backspace, Enter, F12, z, PgUp, Home, Esc.
  EXPECT_NE(run.output.find("K:97,224,72,0,59,224,83,8,13,224,134,122,224,73,224,71,27,"),
            std::string::npos)
      << run.output;
  size_t go = run.output.find("GO");
  size_t k = run.output.find("K:");
  EXPECT_EQ(run.output.substr(go + 2, k - go - 2), "\r\n") << "keys were echoed";
}

TEST(ConsoleKeys, KbhitPollsWithoutBlockingAndGetcheEchoes) {
  bool sent = false;
  auto run = runInPty(
      [] {
        std::printf("IDLE:%d\n", _kbhit());
        std::printf("GO\n");
        std::fflush(stdout);
        for (int i = 0; i < 500 && !_kbhit(); ++i) Sleep(10);
        int k = _getche();
        std::printf("\nK:%d\n", k);
        return 0;
      },
      [&](int m, const std::string &o) {
        if (!sent && o.find("GO") != std::string::npos) {
          vldtest::ptyType(m, "q");
          sent = true;
        }
      });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("IDLE:0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("K:113"), std::string::npos) << run.output;
}

TEST(ConsoleCursor, PositionIsSetAndReportedAndTypedKeysSurviveTheReport) {
  // The terminal answers the position request with a key typed just before.
  PtyCursorAnswer answer(3, 5, "x");
  auto run = runInPty(
      [] {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        COORD at = {4, 2};
        if (!SetConsoleCursorPosition(out, at)) return 1;
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(out, &info)) return 2;
        int key = _getch();
        std::printf("P:%d,%d S:%d,%d W:%d K:%d\n", info.dwCursorPosition.X, info.dwCursorPosition.Y,
                    info.dwSize.X, info.dwSize.Y, info.srWindow.Right, key);
        return 0;
      },
      [&](int m, const std::string &o) { answer(m, o); }, 40, 10);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\x1b[3;5H"), std::string::npos);
  EXPECT_NE(run.output.find("P:4,2 S:40,10 W:39 K:120"), std::string::npos) << run.output;
}

TEST(ConsoleCursor, ReportOutsideAnyConsoleFailsAndLeavesNoKeys) {
  // Row or column 0, or beyond what a console coordinate holds: the report is
  // refused as if the terminal had not answered, and not read back as keys.
  struct Case { int row, col; } cases[] = {{0, 5}, {5, 0}, {40000, 3}, {3, 2147483647}};
  for (const auto &c : cases) {
    PtyCursorAnswer answer(c.row, c.col);
    auto run = runInPty(
        [] {
          CONSOLE_SCREEN_BUFFER_INFO info;
          if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
            std::printf("P:%d,%d\n", info.dwCursorPosition.X, info.dwCursorPosition.Y);
            return 1;
          }
          if (GetLastError() != ERROR_NOT_READY) return 2;
          return _kbhit() ? 3 : 0;
        },
        [&](int m, const std::string &o) { answer(m, o); }, 40, 10);
    EXPECT_EQ(run.exitCode, 0) << c.row << ";" << c.col << " " << run.output;
  }
}

TEST(ConsoleCursor, VisibilityIsSentAndSizeIsKept) {
  auto run = runInPty(
      [] {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        CONSOLE_CURSOR_INFO ci;
        if (!GetConsoleCursorInfo(out, &ci) || ci.dwSize != 25 || !ci.bVisible) return 1;
        ci.dwSize = 70;
        ci.bVisible = FALSE;
        if (!SetConsoleCursorInfo(out, &ci)) return 2;
        std::printf("|");
        ci.bVisible = TRUE;
        if (!SetConsoleCursorInfo(out, &ci)) return 3;
        CONSOLE_CURSOR_INFO back;
        if (!GetConsoleCursorInfo(out, &back) || back.dwSize != 70 || !back.bVisible) return 4;
        ci.dwSize = 0;
        if (SetConsoleCursorInfo(out, &ci) || GetLastError() != ERROR_INVALID_PARAMETER) return 5;
        return 0;
      },
      nullptr);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\x1b[?25l|\x1b[?25h"), std::string::npos) << run.output;
}

TEST(ConsoleCursor, SilentTerminalMakesTheReportFail) {
  auto run = runInPty(
      [] {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 1;
        return GetLastError() == ERROR_NOT_READY ? 0 : 2;
      },
      nullptr);
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(ConsoleRedirected, CallsFailWithInvalidHandleAndNoKeysAreRead) {
  auto run = vldtest::runRedirected([] {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    CONSOLE_CURSOR_INFO ci = {25, TRUE};
    int bad = 0;
    if (GetConsoleScreenBufferInfo(out, &info) || GetLastError() != ERROR_INVALID_HANDLE) bad |= 1;
    if (SetConsoleCursorPosition(out, COORD{1, 1}) || GetLastError() != ERROR_INVALID_HANDLE) bad |= 2;
    if (SetConsoleCursorInfo(out, &ci) || GetLastError() != ERROR_INVALID_HANDLE) bad |= 4;
    if (_kbhit() != 0 || _getch() != -1) bad |= 8;
    if (GetStdHandle(5) != INVALID_HANDLE_VALUE) bad |= 16;
    return bad;
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(ConsoleKeys, BackgroundProcessIsNeverStoppedByTheTerminal) {
  auto run = runInPty(
      [] {
        pid_t pid = fork();
        if (pid == 0) {
          setpgid(0, 0);  // a process group of its own: not the foreground
          int bad = 0;
          if (_kbhit() != 0) bad |= 1;
          if (_getch() != -1) bad |= 2;
          CONSOLE_SCREEN_BUFFER_INFO info;
          if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) bad |= 4;
          _exit(bad);
        }
        int status = 0;
        waitpid(pid, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          return 50;  // stopped by the terminal
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 60;
      },
      nullptr);
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The title is kept by the process and, on a terminal, becomes the window's
// title through the xterm sequence; a title with a control character could
// end the sequence early and is refused.
TEST(ConsoleTitle, TheTitleIsKeptAndShownOnTheTerminal) {
  auto run = runInPty(
      [] {
        if (!SetConsoleTitleA("Backup of C:")) return 1;
        char back[64];
        if (GetConsoleTitleA(back, sizeof back) != 12 || std::strcmp(back, "Backup of C:") != 0) return 2;
        char small[7];
        if (GetConsoleTitleA(small, sizeof small) != 6 || std::strcmp(small, "Backup") != 0) return 3;
        if (SetConsoleTitleA("bad\x07title") || GetLastError() != ERROR_INVALID_PARAMETER) return 4;
        if (GetConsoleTitleA(back, sizeof back) != 12) return 5;  // the old title stays
        return 0;
      },
      nullptr);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\x1b]0;Backup of C:\x07"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("bad"), std::string::npos) << run.output;
}
