// Console password entry under a pseudo-terminal: nothing typed is echoed
// (stars stand for it), the editing keys, the 128-character limit, and the
// exported prompt's copy with the work buffer wiped behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "certbuild.h"
#include "ptyrun.h"
#include "pwprompt.h"

namespace {

struct Entry {
  std::string typed;     // what the child's S_PromptPassword returned
  std::string terminal;  // everything the terminal showed
};

// Types keys once the prompt shows and the terminal's echo is off; the child
// prints what it read between markers on standard output.
Entry enter(const std::string &keys, bool exported = false) {
  bool sent = false;
  auto run = vldtest::runInPty(
      [&] {
        std::string got;
        if (exported) {
          char *pw = S_GetPassword("Password: ");
          got = pw ? pw : "(null)";
          std::free(pw);
        } else {
          const char *pw = S_PromptPassword("Password: ");
          got = pw ? pw : "(null)";
        }
        std::printf("[[%s]]", got.c_str());
        return 0;
      },
      [&](int master, const std::string &out) {
        if (!sent && out.find("Password: ") != std::string::npos && vldtest::ptyIsRaw(master)) {
          sent = true;
          vldtest::ptyType(master, keys);
        }
      });
  Entry e;
  e.terminal = run.output;
  size_t a = run.output.find("[["), b = run.output.rfind("]]");
  if (a != std::string::npos && b != std::string::npos && b > a) e.typed = run.output.substr(a + 2, b - a - 2);
  return e;
}

const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kEnd = "\x1b[F";

TEST(PasswordEntry, EditingKeys) {
  struct Case {
    const char *name;
    std::string keys, want;
  } cases[] = {
      {"plain", "secret\r", "secret"},
      {"left arrow removes from the cursor on", "abc" + kLeft + "x\r", "abx"},
      {"backspace", "abcd\b\x7f" "e\r", "abe"},
      {"backspace at the start", "\b\bab\r", "ab"},
      {"right arrow at the end does nothing", "ab" + kRight + "c\r", "abc"},
      {"end key", "ab" + kEnd + "c\r", "abc"},
      {"control characters are ignored", "a\tb\x1b" "c\r", "abc"},
      {"blank and punctuation", "a b!?\r", "a b!?"},
      {"enter at once", "\r", ""},
  };
  for (const Case &c : cases) {
    Entry e = enter(c.keys);
    EXPECT_EQ(e.typed, c.want) << c.name;
    // Nothing of what was typed shows: only the prompt, stars and edits.
    std::string shown = e.terminal.substr(0, e.terminal.find("[["));
    for (char ch : c.want) {
      if (ch == ' ') continue;
      EXPECT_EQ(shown.find(ch, std::strlen("Password: ")), std::string::npos) << c.name;
    }
  }
}

TEST(PasswordEntry, StarsForEachCharacterAndTheLimit) {
  Entry e = enter("abc\r");
  EXPECT_NE(e.terminal.find("Password: ***"), std::string::npos) << e.terminal;
  Entry longer = enter(std::string(200, 'k') + "\r");
  EXPECT_EQ(longer.typed, std::string(128, 'k'));
}

TEST(PasswordEntry, ExportedPromptGivesACopyOrNothing) {
  EXPECT_EQ(enter("pass word\r", true).typed, "pass word");
  EXPECT_EQ(enter("\r", true).typed, "(null)");
  // The copy is made and the work buffer wiped before it returns: the
  // buffer a first entry came back in holds nothing of the second.
  auto run = vldtest::runInPty(
      [] {
        const char *buffer = S_PromptPassword("Password: ");
        if (buffer == nullptr || std::strcmp(buffer, "first") != 0) return 2;
        char *pw = S_GetPassword("Password: ");
        bool copied = pw != nullptr && std::strcmp(pw, "hunter2") == 0;
        std::free(pw);
        for (size_t i = 0; i < S_PROMPT_BUFFER; ++i)
          if (buffer[i] != 0) return 3;
        return copied ? 0 : 1;
      },
      [typed = 0](int master, const std::string &out) mutable {
        size_t prompts = 0;
        for (size_t p = out.find("Password: "); p != std::string::npos; p = out.find("Password: ", p + 1)) ++prompts;
        if (int(prompts) > typed && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, typed == 0 ? "first\r" : "hunter2\r");
          ++typed;
        }
      });
  EXPECT_EQ(run.exitCode, 0);
}

TEST(PasswordEntry, NoKeyboardGivesNothing) {
  auto run = vldtest::runRedirected([] {
    const char *pw = S_PromptPassword("Password: ");
    return pw == nullptr ? 0 : 1;
  });
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
