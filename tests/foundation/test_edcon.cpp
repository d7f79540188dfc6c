// The line editor's console primitives on a pseudo-terminal (wrap at the
// last column, cursor one line up, cursor shape) and on redirected output.

#include "edcon.h"

#include "ptyrun.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

TEST(EdCon, WrapAtTheLastColumnAndCursorUp) {
  vldtest::PtyCursorAnswer answer(6, 3);  // the terminal says row 6, column 3
  auto run = vldtest::runInPty(
      [] {
        EdConState st = {0};
        int col = 8;
        // Last column 9, margin 2, pad 2: the second character wraps.
        std::printf("[");
        edConPutChar('a', &col, 9, 2, &st, 2);
        int afterFirst = col;
        edConPutChar('b', &col, 9, 2, &st, 2);
        std::printf("]");
        std::printf("C:%d,%d L:%d\n", afterFirst, col, st.lineCount);
        std::fflush(stdout);
        edConCursorUp(4, &col, &st);
        std::printf("U:%d L:%d\n", col, st.lineCount);
        return 0;
      },
      [&](int m, const std::string &o) { answer(m, o); }, 10, 12);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("[ab  ]C:9,2 L:1"), std::string::npos) << run.output;
  // One line up from row 6 (index 5) at column 4: row 5, column 5 (1-based).
  EXPECT_NE(run.output.find("\x1b[6n\x1b[5;5HU:4 L:0"), std::string::npos) << run.output;
}

TEST(EdCon, CursorShapeAndVisibility) {
  auto run = vldtest::runInPty(
      [] {
        unsigned char over = 0, ins = 0;
        edConSetCursorSize(25);
        edConGetCursorSize(&over, &ins);
        std::printf("S:%d,%d\n", over, ins);
        edConSetCursorSize(256 + 60);  // low 8 bits
        edConGetCursorSize(&over, &ins);
        std::printf("S:%d,%d\n", over, ins);
        edConDefaultCursorSize(&over, &ins);
        std::printf("D:%d,%d\n", over, ins);
        edConHideCursor();
        std::printf("|");
        edConShowCursor();
        edConGetCursorSize(&over, &ins);
        std::printf("S:%d\n", over);  // the size survived hiding and showing
        return 0;
      },
      nullptr);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("S:25,45"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("S:60,80"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("D:12,12"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\x1b[?25l|\x1b[?25hS:60"), std::string::npos) << run.output;
}

TEST(EdCon, RedirectedOutputMovesOnlyTheCounters) {
  auto run = vldtest::runRedirected([] {
    EdConState st = {3};
    int col = 7;
    edConCursorUp(2, &col, &st);
    edConHideCursor();
    std::printf("C:%d L:%d", col, st.lineCount);
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "C:2 L:2");  // no escape sequences on a pipe
}

TEST(EdCon, KeyClassification) {
  EdConEditor ed = {nullptr, 8, 127};
  EXPECT_EQ(edConInit(&ed), 0);
  EXPECT_EQ(ed.input, stdin);
  struct Case { int key; int flag; } ctrl[] = {{4, 1}, {12, 1}, {18, 1}, {13, 7}, {3, 7}};
  for (const auto &c : ctrl) {
    int flag = 7;
    edConCheckCtrlKey(&ed, c.key, &flag);
    EXPECT_EQ(flag, c.flag) << c.key;
  }
  int a = 5, b = 5, c = 5;
  edConCheckEraseKey(&ed, 127, &a, &b, &c);
  EXPECT_EQ(a + b * 10 + c * 100, 1 + 10 + 500);
  edConCheckEraseKey(&ed, 'x', &a, &b, &c);
  EXPECT_EQ(a + b + c, 0);
}
