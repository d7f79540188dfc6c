// The prompt dialogs of the user-interaction hook on their own: what each
// copies out on OK, what Cancel leaves, the checks that keep a dialog open,
// and the limits of the entry fields.

#include "app_support.h"
#include "guiprompt.h"
#include "guitrace.h"
#include "pshooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using vldguitest::GuiRun;
using vldguitest::Script;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

CWnd *active() { return CTestRobot::Active(); }

// Each test hands its body to runDialogs and checks nothing inside it: the body and the robot's
// steps report with s.note, and the expectations search run.log once the run is over. A value that
// is to be checked must therefore be noted as text first.
class PromptTest : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
};

TEST_F(PromptTest, SignOnDialogCopiesBothAsTypedAndCancelLeavesBuffers) {
  // Both steps are queued before the first prompt opens, because a prompt call returns only after
  // its dialog is closed. The first step answers the first guiPromptPassword call with OK, the
  // second answers the next call with Cancel.
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() {
      // The focus is read before anything is typed, so the note tells where the dialog itself put
      // it. With the node name already filled in, that is the password field.
      s.note("FOCUS-PASSWORD " + std::to_string(CWnd::GetFocus() == CTestRobot::Find(active(), guiids::kPasswordEdit)));
      CTestRobot::Type(active(), guiids::kPasswordEdit, "MixedCase");
      CTestRobot::Click(active(), IDOK);
    });
    s.robot->Then([]() {
      CTestRobot::Type(active(), guiids::kPasswordEdit, "typed");
      CTestRobot::Click(active(), IDCANCEL);
    });
    char node[65] = "NODE1", pw[65] = "";
    int rc = guiPromptPassword(node, sizeof node, pw, sizeof pw, 1);
    s.note("OK rc=" + std::to_string(rc) + " node=" + node + " pw=" + pw);
    // The buffer gets a value that differs both from the earlier "MixedCase" and from the "typed"
    // entered before Cancel, so the log can tell an untouched buffer from a cleared or overwritten
    // one.
    std::strcpy(pw, "keep");
    rc = guiPromptPassword(node, sizeof node, pw, sizeof pw, 1);
    s.note("CANCEL rc=" + std::to_string(rc) + " pw=" + pw);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "FOCUS-PASSWORD 1")) << run.log;
  EXPECT_TRUE(has(run.log, "OK rc=0 node=NODE1 pw=MixedCase")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCEL rc=101 pw=keep")) << run.log;
}

// Every prompt left with Esc or with the close box gives 101 and leaves
// the caller's buffers as they were, whatever was typed.
TEST_F(PromptTest, EscAndCloseBoxCancelEveryPromptAndLeaveTheBuffers) {
  GuiRun run = runner.runDialogs([](Script &s) {
    // Brings prompts with different signatures to one form: name marks the log line, field is the
    // entry that is typed into, and run takes two 65-byte buffers. The signon and password entries
    // ignore the second one, so there "keepB" stays by itself.
    struct Prompt {
      const char *name;
      int field;
      std::function<int(char *, char *)> run;
    };
    const Prompt prompts[] = {
        {"signon", guiids::kPasswordEdit,
         [](char *a, char *) { char node[65] = "NODE1"; return guiPromptPassword(node, sizeof node, a, 65, 1); }},
        {"expired", guiids::kNewEdit, [](char *a, char *b) { return guiPromptPasswordChange("NODE1", a, b, 65); }},
        {"change", guiids::kNewEdit, [](char *a, char *b) { return guiPromptPasswordChangeAlt("NODE1", a, b, 65); }},
        {"password", guiids::kPromptEdit, [](char *a, char *) { return guiPromptString("NODE1", a, 65); }},
        {"register", guiids::kRegPassword,
         [](char *a, char *b) { return guiPromptTwoStrings("NODE1", a, 65, b, 65); }},
    };
    // Five prompts, each left in two ways, make ten dialogs. One step is queued just before each
    // call, so steps and dialogs stay paired.
    for (const Prompt &p : prompts)
      for (const bool esc : {true, false}) {
        // field and esc are captured as copies, so the queued step does not depend on the loop's
        // variables.
        s.robot->Then([field = p.field, esc]() {
          CWnd *d = active();
          CTestRobot::Type(d, field, "typed");
          // The two ways out take different routes: Esc arrives as a key in the entry field, the
          // close box as WM_CLOSE sent to the dialog itself.
          if (esc) CTestRobot::Key(CTestRobot::Find(d, field), VK_ESCAPE);
          else d->SendMessage(WM_CLOSE);
        });
        char a[65] = "keepA", b[65] = "keepB";
        const int rc = p.run(a, b);
        // Gives lines such as "LEFT signon esc rc=101 keepA keepB"; the loop over names and ways
        // after the run puts together the same text, so both must change together.
        s.note(std::string("LEFT ") + p.name + (esc ? " esc" : " close") + " rc=" + std::to_string(rc) + " " + a +
               " " + b);
      }
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  for (const char *name : {"signon", "expired", "change", "password", "register"})
    for (const char *way : {" esc", " close"})
      EXPECT_TRUE(has(run.log, std::string("LEFT ") + name + way + " rc=101 keepA keepB")) << name << way << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// With no password wanted only the node name can be entered.
TEST_F(PromptTest, SignOnWithoutPasswordWantedDisablesThePasswordField) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() {
      CWnd *pw = CTestRobot::Find(active(), guiids::kPasswordEdit);
      s.note("PW-ENABLED " + std::to_string(pw && pw->IsWindowEnabled()));
      CTestRobot::Type(active(), guiids::kNodeEdit, "other");
      CTestRobot::Click(active(), IDOK);
    });
    // The password buffer starts as "x" to show that OK writes to it even though its field is
    // disabled: the expected result is an empty string, which the brackets in the note make
    // visible.
    char node[65] = "", pw[65] = "x";
    const int rc = guiPromptPassword(node, sizeof node, pw, sizeof pw, 0);
    s.note("RESULT rc=" + std::to_string(rc) + " node=" + node + " pw=[" + pw + "]");
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "PW-ENABLED 0")) << run.log;
  EXPECT_TRUE(has(run.log, "RESULT rc=0 node=other pw=[]")) << run.log;
}

// Lower-case new password confirmed in upper case is accepted, and upper-
// cased; an empty one is refused with 5144 and the dialog stays.
TEST_F(PromptTest, ChangePasswordUpperCasesAndRefusesEmpty) {
  GuiRun run = runner.runDialogs([](Script &s) {
    // This OK is refused, so the prompt call does not return and the next step works on the same
    // dialog. Both steps belong to the single guiPromptPasswordChangeAlt call below.
    s.robot->Then([]() { CTestRobot::Click(active(), IDOK); });  // both empty
    s.robot->Then([s]() {
      s.note("STILL " + vldguitest::dialogText(1316));
      CTestRobot::Type(active(), guiids::kCurrentEdit, "old");
      CTestRobot::Type(active(), guiids::kNewEdit, "abc");
      // Differs from the new password in case only, so the pair is accepted only if case does not
      // count. The current password is upper-cased as well: "old" comes back as "OLD".
      CTestRobot::Type(active(), guiids::kAgainEdit, "ABC");
      CTestRobot::Click(active(), IDOK);
    });
    char cur[65] = "", fresh[65] = "";
    // The one size passed stands for both buffers, so cur and fresh must have the same length.
    const int rc = guiPromptPasswordChangeAlt("NODE1", cur, fresh, sizeof cur);
    s.note("RESULT rc=" + std::to_string(rc) + " cur=" + cur + " new=" + fresh);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "STILL Change Password")) << run.log;
  EXPECT_TRUE(has(run.log, "RESULT rc=0 cur=OLD new=ABC")) << run.log;
  EXPECT_TRUE(has(run.log, "The password is empty")) << run.log;
}

// The password alone: empty shows 5144 and asks again; Cancel on the
// second showing gives 101.
TEST_F(PromptTest, PasswordAloneAsksAgainWhenEmpty) {
  // Three steps serve two calls. The first call uses two of them, OK on an empty field and then
  // Cancel on the repeated question; the second call uses the third, where "lower" comes back as
  // "LOWER".
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([]() { CTestRobot::Click(active(), IDOK); });
    s.robot->Then([s]() {
      // Finding the entry field in the active window shows that the question is there again after
      // the refusal.
      s.note("AGAIN " + std::to_string(CTestRobot::Find(active(), guiids::kPromptEdit) != nullptr));
      CTestRobot::Click(active(), IDCANCEL);
    });
    s.robot->Then([]() {
      CTestRobot::Type(active(), guiids::kPromptEdit, "lower");
      CTestRobot::Click(active(), IDOK);
    });
    char pw[65] = "";
    int rc = guiPromptString("NODE1", pw, sizeof pw);
    s.note("FIRST rc=" + std::to_string(rc));
    rc = guiPromptString("NODE1", pw, sizeof pw);
    s.note("SECOND rc=" + std::to_string(rc) + " pw=" + pw);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "AGAIN 1")) << run.log;
  EXPECT_TRUE(has(run.log, "FIRST rc=101")) << run.log;
  EXPECT_TRUE(has(run.log, "SECOND rc=0 pw=LOWER")) << run.log;
  EXPECT_TRUE(has(run.log, "The password is empty")) << run.log;
}

// Registration keeps the contact's case and upper-cases the password; a
// 65-byte buffer takes 64 characters, and no more.
TEST_F(PromptTest, RegistrationAndFieldLimits) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() {
      const std::string full(64, 'p');
      CTestRobot::Type(active(), guiids::kRegPassword, full.c_str());
      // Tries 65 characters where the 65-byte buffer has room for 64 and the terminator. The
      // length is noted at once, before the field is filled again with the 64 characters that
      // match the first entry.
      CTestRobot::Type(active(), guiids::kRegAgain, (full + "p").c_str());
      s.note("AGAIN-LEN " + std::to_string(vldguitest::dialogText(guiids::kRegAgain).size()));
      CTestRobot::Type(active(), guiids::kRegAgain, full.c_str());
      CTestRobot::Type(active(), guiids::kRegContact, "Jane Doe");
      CTestRobot::Click(active(), IDOK);
    });
    char pw[65] = "", contact[256] = "";
    const int rc = guiPromptTwoStrings("NODE1", pw, sizeof pw, contact, sizeof contact);
    s.note("RESULT rc=" + std::to_string(rc) + " len=" + std::to_string(std::strlen(pw)) + " first=" + pw[0] +
           " contact=" + contact);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "RESULT rc=0 len=64 first=P contact=Jane Doe")) << run.log;
  // A 65th character does not get into the field.
  EXPECT_FALSE(has(run.log, "AGAIN-LEN 65")) << run.log;
}

}  // namespace

namespace {

// The trace window shows each piece on a line of its own and keeps the
// pieces joined into lines; its button switches tracing off and on.
TEST_F(PromptTest, TraceWindowCollectsLines) {
  GuiRun run = runner.runDialogs([](Script &s) {
    DcgTraceCollector c;
    // Before the window is opened a write returns 0 and its text is not kept: "lost" does not
    // appear in the lines checked later. The line count is already 1 here, not 0.
    s.note("BEFORE-OPEN " + std::to_string(c.Write("lost\n")) + " " + std::to_string(c.Lines().Count()));
    s.note("SAVE-UNOPENED " + std::to_string(c.Save("never.txt")));
    // The callback receives the collector as its last argument. Code 0 opens the window, code 1
    // delivers a piece of text, and the text given with code 2 adds neither a line nor a list
    // entry.
    s.note("OPEN " + std::to_string(DcgTraceCollector::Callback(0, nullptr, &c)));
    DcgTraceCollector::Callback(1, "abc", &c);
    // Completes the line begun by "abc". The newline turns into a blank and starts a new, empty
    // line, so the lines are "abcdef " and "", while the list shows "abc" and "def" apart.
    DcgTraceCollector::Callback(1, "def\n", &c);
    DcgTraceCollector::Callback(2, "closed", &c);
    s.note("LINES " + std::to_string(c.Lines().Count()) + " [" + c.Lines().Get(0) + "] [" + c.Lines().Get(1) + "]");
    // The cast gives null if the control is missing or is no list box. Then a and b stay empty and
    // the LIST expectation fails, instead of the run crashing.
    auto *list = dynamic_cast<CListBox *>(CTestRobot::Find(reinterpret_cast<CWnd *>(c.Window()), guiids::kTraceList));
    CString a, b;
    if (list && list->GetCount() == 2) {
      list->GetText(0, a);
      list->GetText(1, b);
    }
    s.note("LIST [" + a.str() + "] [" + b.str() + "]");
    // One click switches tracing off, and the button's label then names what the next click does:
    // "Start Tracing".
    CTestRobot::Click(reinterpret_cast<CWnd *>(c.Window()), guiids::kTraceToggle);
    CString label;
    CTestRobot::Find(reinterpret_cast<CWnd *>(c.Window()), guiids::kTraceToggle)->GetWindowText(label);
    s.note("TOGGLED " + std::to_string(c.IsTracing()) + " " + label.str());
    // The result is 0 here and also for the save before opening, so it does not tell the two
    // apart. What proves this save is the file's content, each of the two lines ended by a
    // newline.
    s.note("SAVE " + std::to_string(c.Save("trace.txt")));
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BEFORE-OPEN 0 1")) << run.log;
  EXPECT_TRUE(has(run.log, "SAVE-UNOPENED 0")) << run.log;
  EXPECT_TRUE(has(run.log, "OPEN 0")) << run.log;
  EXPECT_TRUE(has(run.log, "LINES 2 [abcdef ] []")) << run.log;
  EXPECT_TRUE(has(run.log, "LIST [abc] [def]")) << run.log;
  EXPECT_TRUE(has(run.log, "TOGGLED 0 Start Tracing")) << run.log;
  EXPECT_TRUE(has(run.log, "SAVE 0")) << run.log;
  EXPECT_EQ(vldtest::readFile(runner.file("trace.txt")), "abcdef \n\n");
}

}  // namespace
