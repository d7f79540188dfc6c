// The run-option dialogs, the date selection with its range texts and the
// date filter, and the directory chooser, each driven by the robot in a
// child process under Xvfb.

#include "app_support.h"
#include "options_support.h"
#include "drivetable.h"
#include "guidate.h"
#include "guirunopt.h"
#include "guiseldir.h"
#include "guisearch.h"
#include "ntfileio.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using vldguitest::GuiRun;
using vldguitest::Script;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A control that is not found gives "missing" instead of a null dereference, so the mismatch shows
// up in the log text the parent process checks.
std::string enabled(int id) {
  CWnd *w = CTestRobot::Find(CTestRobot::Active(), id);
  return !w ? "missing" : w->IsWindowEnabled() ? "on" : "off";
}

// Gives "x" for button state 1 alone; a missing dialog and an indeterminate box (state 2) both
// read "-", so a "-" does not prove that the box exists.
std::string checkedState(int id) {
  CWnd *d = CTestRobot::Active();
  return d && d->IsDlgButtonChecked(id) == 1 ? "x" : "-";
}

// The seconds are fixed at 30 so that the tests can tell a date passed through unchanged from one
// rebuilt out of the dialog's fields, which comes back with 00.
ServerDate date(int year, int month, int day, int hour, int minute) {
  ServerDate d{};
  dateSetYear(&d, static_cast<uint16_t>(year));
  d.month = static_cast<uint8_t>(month);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.minute = static_cast<uint8_t>(minute);
  d.second = 30;
  return d;
}

// Fixed-width form for the log, seconds included: the record that starts at 10:20:30 reads
// "2026-01-29 10:20:00" after OK.
std::string dateText(const ServerDate &d) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", dateGetYear(&d), d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

// GoogleTest constructs the fixture anew for each test, so the tests do not share a runner. Inside
// a test the lambda given to runDialogs reports through s.note, and the expectations after it
// search run.log for those notes.
class DialogTest : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
};

// Dates are checked on OK: an impossible day keeps the dialog open with the
// box naming it, and the record changes only with real dates; Cancel keeps
// the record; the arrows step a field.
TEST_F(DialogTest, DateSelectionTakesOnlyRealDates) {
  GuiRun run = runner.runDialogs([](Script &s) {
    static DateRangeRecord range{GUI_DATE_BEFORE, date(2026, 3, 15, 10, 20), date(2026, 3, 20, 8, 5)};
    // The robot's step is queued before DoModal because DoModal does not return until the dialog
    // closes; the step runs while the dialog is up and has to end by closing it.
    s.robot->Then([s]() {
      s.note("SHOWN " + vldguitest::dialogText(guiids::kFromYear) + "/" + vldguitest::dialogText(guiids::kFromDay) +
             "/" + vldguitest::dialogText(guiids::kFromHour) + "/" + vldguitest::dialogText(guiids::kToMinute));
      // If the control were not a combo box, no MONTHS note would be written and the expectation
      // below would fail. The selection counts from 0, so March shows as 2.
      if (auto *months = dynamic_cast<CComboBox *>(CTestRobot::Find(CTestRobot::Active(), guiids::kToMonth))) {
        CString first, last;
        months->GetLBText(0, first);
        months->GetLBText(months->GetCount() - 1, last);
        s.note("MONTHS " + std::to_string(months->GetCount()) + " " + first.str() + ".." + last.str() + " at " +
               std::to_string(months->GetCurSel()));
      }
      // Two steps of the arrows take the day from 15 to 17, which SPUN reports.
      CTestRobot::Spin(CTestRobot::Active(), 1384, 2);
      s.note("SPUN " + vldguitest::dialogText(guiids::kFromDay));
      // Each wrong value is followed by OK and then corrected, so that each refusal has a single
      // cause and names its own value: 45, then 29, then 24. The dialog has to survive all three,
      // or the later steps would have nothing to act on.
      CTestRobot::Type(CTestRobot::Active(), guiids::kFromDay, "45");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
      s.note(std::string("STILL-OPEN ") + (dynamic_cast<DDateSelect *>(CTestRobot::Active()) ? "yes" : "no"));
      CTestRobot::Type(CTestRobot::Active(), guiids::kFromDay, "29");
      CTestRobot::Select(CTestRobot::Active(), guiids::kFromMonth, 1);  // February of 2026 has 28 days
      CTestRobot::Click(CTestRobot::Active(), IDOK);
      // January makes the 29 already typed a real day, which leaves hour 24 as the one thing to
      // refuse.
      CTestRobot::Select(CTestRobot::Active(), guiids::kFromMonth, 0);
      CTestRobot::Type(CTestRobot::Active(), guiids::kToHour, "24");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
      CTestRobot::Type(CTestRobot::Active(), guiids::kToHour, "23");
      // The list index counts from 0 and the modes from 1, so index 4 comes back as mode 5, the
      // "Between" range.
      CTestRobot::Select(CTestRobot::Active(), guiids::kDateMode, 4);
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    DDateSelect(&range, nullptr).DoModal();
    s.note("RANGE " + std::to_string(range.mode) + " " + dateText(range.from) + " " + dateText(range.to));

    // The same record is opened again and a valid year typed, so that Cancel, and not a failed
    // check, is what keeps 2026 in it.
    s.robot->Then([]() {
      CTestRobot::Type(CTestRobot::Active(), guiids::kFromYear, "2001");
      CTestRobot::Click(CTestRobot::Active(), IDCANCEL);
    });
    DDateSelect(&range, nullptr).DoModal();
    s.note("AFTER-CANCEL " + std::to_string(range.mode) + " " + dateText(range.from));
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  // The minute box shows 5 without a leading zero, unlike dateText, which pads to two digits.
  EXPECT_TRUE(has(run.log, "SHOWN 2026/15/10/5")) << run.log;
  // The time locale of the tests is C: its month names are the English ones.
  EXPECT_TRUE(has(run.log, "MONTHS 12 January..December at 2\n")) << run.log;
  EXPECT_TRUE(has(run.log, "SPUN 17")) << run.log;
  EXPECT_TRUE(has(run.log, "STILL-OPEN yes")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ1038E The value '45' is not valid.")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ1038E The value '29' is not valid.")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ1038E The value '24' is not valid.")) << run.log;
  // All edits meet here: day 29 and month January in the first date, hour 23 in the second, mode
  // 5, and both seconds turned from 30 to 00.
  EXPECT_TRUE(has(run.log, "RANGE 5 2026-01-29 10:20:00 2026-03-20 23:05:00")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-CANCEL 5 2026-01-29 10:20:00")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The texts that describe a range, by mode.
TEST_F(DialogTest, RangeTextsFollowTheMode) {
  GuiRun run = runner.runDialogs([](Script &s) {
    // The first date is later than the second on purpose: the "Between" text has to print them in
    // the order given, without sorting.
    const ServerDate from = date(2026, 3, 15, 10, 20), to = date(2025, 12, 1, 8, 5);
    // Mode 9 lies outside the modes 1 to 5 and has to give an empty text. The line ends in the
    // expectations pin where a text stops, so "On" must not add the time.
    for (uint8_t mode : {1, 2, 3, 4, 5, 9}) s.note("TEXT" + std::to_string(mode) + "=" + guiDateRangeText({mode, from, to}));
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "TEXT1=Any date\n")) << run.log;
  EXPECT_TRUE(has(run.log, "TEXT2=Before 03/15/2026 10:20:30\n")) << run.log;
  EXPECT_TRUE(has(run.log, "TEXT3=After 03/15/2026 10:20:30\n")) << run.log;
  EXPECT_TRUE(has(run.log, "TEXT4=On 03/15/2026\n")) << run.log;
  EXPECT_TRUE(has(run.log, "TEXT5=Between 03/15/2026 10:20:30 and 12/01/2025 08:05:30\n")) << run.log;
  EXPECT_TRUE(has(run.log, "TEXT9=\n")) << run.log;
}

// The search tests the item's last-write date against both ranges.
TEST(DateFilter, BothRangesTestTheLastWriteDate) {
  // No dialog is shown here, so the filter runs in the test process itself, without the robot or a
  // child.
  DTreeSearch filter(nullptr);
  FioAttrib attrs{};
  // 2026-03-15 12:00 local.
  struct tm local {};
  // struct tm counts years from 1900 and months from 0, so 126 and 2 mean March 2026; the -1 for
  // tm_isdst leaves it to mktime to find out whether summer time applies.
  local.tm_year = 126;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const uint64_t ticks = platUnixToFileTime(mktime(&local), 0);
  // FILETIME holds the 64-bit tick count as two halves, the low 32 bits first; the shift by 32
  // yields the high one.
  fioDepPutTime(attrs.dep, kDepWriteTime, FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)});
  DTreeItem item{};
  item.kind = GUI_ITEM_FILE;
  item.attributes = &attrs;
  // An item without attributes has no date to test. It passes while the filter is unrestricted and
  // is refused as soon as a range is set.
  DTreeItem bare{};

  EXPECT_TRUE(filter.IsUnrestricted());
  EXPECT_TRUE(filter.Matches(&item));
  EXPECT_TRUE(filter.Matches(&bare));

  // The last of these dates is at 23:00 while the item was written at 12:00, so the same-day case
  // matches only if the time of day is ignored.
  const ServerDate early = date(2026, 3, 1, 0, 0), late = date(2026, 4, 1, 0, 0), day = date(2026, 3, 15, 23, 0);
  // An item has to pass both ranges. In the last row it is after March 1 but not after April 1, so
  // the second range turns it down although the first accepts it.
  struct Case {
    uint8_t mode1;
    ServerDate from1, to1;
    uint8_t mode2;
    ServerDate from2, to2;
    bool matches;
  } cases[] = {
      {GUI_DATE_AFTER, early, early, GUI_DATE_ANY, early, early, true},
      {GUI_DATE_BEFORE, early, early, GUI_DATE_ANY, early, early, false},
      {GUI_DATE_SAME_DAY, day, day, GUI_DATE_ANY, early, early, true},
      {GUI_DATE_BETWEEN, late, early, GUI_DATE_ANY, early, early, true},  // the two in either order
      {GUI_DATE_AFTER, early, early, GUI_DATE_BEFORE, late, late, true},
      {GUI_DATE_AFTER, early, early, GUI_DATE_AFTER, late, late, false},  // range 2 refuses
  };
  // One filter serves all rows, and each row sets both ranges, so nothing carries over from the
  // row before.
  for (const Case &c : cases) {
    filter.SetDateRange1(c.from1, c.to1, c.mode1);
    filter.SetDateRange2(c.from2, c.to2, c.mode2);
    EXPECT_EQ(filter.Matches(&item) != 0, c.matches) << int(c.mode1) << "/" << int(c.mode2);
    // Holds for each row because the first range is never GUI_DATE_ANY in the table.
    EXPECT_FALSE(filter.IsUnrestricted());
    EXPECT_FALSE(filter.Matches(&bare));
  }
  uint8_t mode = 0;
  ServerDate to{};
  // The filter still holds the ranges of the last row, so the second range reads back as "after
  // April 1". A null pointer is passed for the date the test does not want.
  filter.GetDateRange2(nullptr, &to, &mode);
  EXPECT_EQ(mode, GUI_DATE_AFTER);
  EXPECT_EQ(dateCompare(&to, &late), 0);
  // The base lets every date pass.
  DDateFilter base(nullptr);
  // The same range made DTreeSearch refuse this item in the second row above, so a match here
  // shows that the base class does not apply it.
  base.SetDateRange1(early, early, GUI_DATE_BEFORE);
  EXPECT_TRUE(base.Matches(&item));
}

// The archive dialog keeps the window's restrictions; OK copies the
// record back, Cancel leaves it.
TEST_F(DialogTest, ArchiveOptionsKeepTheRestrictions) {
  GuiRun run = runner.runDialogs([](Script &s) {
    LnkList *choices = new_LnkList(nullptr);
    EXPECT_NE(nullptr, lnkAppend(choices, const_cast<char *>("first")));
    EXPECT_NE(nullptr, lnkAppend(choices, const_cast<char *>("second")));
    // Mask 0x2 locks the second option, options 1 and 2 start on, 3 and 4 off, and index 1 selects
    // "second". The list starts disabled because option 4 is off.
    ArchiveRunOptions o{0x2, 1, 1, 0, 0, 1, choices};
    s.robot->Then([s]() {
      s.note("START " + checkedState(1255) + checkedState(1256) + " " + enabled(1256) + " list " + enabled(1259) +
             " " + vldguitest::dialogText(1259));
      CTestRobot::Click(CTestRobot::Active(), 1255);  // off: clears 1256
      CTestRobot::Click(CTestRobot::Active(), 1255);  // on: 1256 stays locked by the mask
      s.note("AGAIN " + checkedState(1255) + checkedState(1256) + " " + enabled(1256));
      // Checking 1258 sets option 4 and enables the two controls 1259 and 1260.
      CTestRobot::Click(CTestRobot::Active(), 1258);
      s.note("LIST " + enabled(1259) + " " + enabled(1260));
      CTestRobot::Click(CTestRobot::Active(), 1257);
      CTestRobot::Click(CTestRobot::Active(), guiids::kArchiveOk);
    });
    const int rc = DArchiveOptionsDialog::RunModal(&o, nullptr);
    // Expected digits are 1011: option 1 was switched off and on again, option 2 was cleared on
    // the way and could not be set again, and options 3 and 4 were switched on.
    s.note("OK rc=" + std::to_string(rc) + " " + std::to_string(o.option1) + std::to_string(o.option2) +
           std::to_string(o.option3) + std::to_string(o.option4) + " sel=" + std::to_string(o.selected) +
           " mask=" + std::to_string(o.disableMask));

    // The click switches option 3 off in the dialog, and Escape has to drop that, so the record
    // still holds the 1 from the first run. Escape returns 101 where OK returns 0.
    s.robot->Then([]() {
      CTestRobot::Click(CTestRobot::Active(), 1257);
      CTestRobot::Key(CTestRobot::Active(), VK_ESCAPE);
    });
    const int cancelled = DArchiveOptionsDialog::RunModal(&o, nullptr);
    s.note("CANCEL rc=" + std::to_string(cancelled) + " option3=" + std::to_string(o.option3));

    // With option 4 on but no list there is nothing to select, and the index 0 passed in comes
    // back as 65535, the largest 16-bit value.
    ArchiveRunOptions empty{0, 0, 0, 0, 1, 0, nullptr};
    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), guiids::kArchiveOk); });
    DArchiveOptionsDialog::RunModal(&empty, nullptr);
    s.note("EMPTY sel=" + std::to_string(empty.selected));
    // Freed after the second run, since the record o points to the list in both of the first two
    // dialogs.
    delete_LnkList(choices);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "START xx off list off second")) << run.log;
  EXPECT_TRUE(has(run.log, "AGAIN x- off")) << run.log;
  EXPECT_TRUE(has(run.log, "LIST on on")) << run.log;
  EXPECT_TRUE(has(run.log, "OK rc=0 1011 sel=1 mask=2")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCEL rc=101 option3=1")) << run.log;
  EXPECT_TRUE(has(run.log, "EMPTY sel=65535")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The backup dialog: the fourth box is checked unless option 5 is 1, and
// both options 4 and 5 come back as "unchecked".
TEST_F(DialogTest, BackupOptionsMapTheLastBox) {
  GuiRun run = runner.runDialogs([](Script &s) {
    // Mask 0x8 locks the fourth box. Option 4 goes in as 7 to show that its old value is replaced:
    // the box is checked, so options 4 and 5 both come back as 0.
    BackupRunOptions o{0x8, 0, 0, 1, 7, 0};
    s.robot->Then([s]() {
      s.note("START " + checkedState(1238) + checkedState(1240) + checkedState(1242) + checkedState(1834) + " " +
             enabled(1240) + enabled(1834) + " " + vldguitest::dialogText(1834));
      // The order matters: 1240 is disabled at the start and can be clicked only once 1238 is
      // checked.
      CTestRobot::Click(CTestRobot::Active(), 1238);
      CTestRobot::Click(CTestRobot::Active(), 1240);
      CTestRobot::Click(CTestRobot::Active(), guiids::kBackupOk);
    });
    const int rc = DBackupOptionsDialog::RunModal(&o, nullptr);
    s.note("OK rc=" + std::to_string(rc) + " " + std::to_string(o.option1) + std::to_string(o.option2) +
           std::to_string(o.option3) + std::to_string(o.option4) + std::to_string(o.option5));
    // Option 5 being 1 leaves the fourth box unchecked, so option 4, which went in as 0, comes
    // back as 1 along with option 5.
    BackupRunOptions off{0, 0, 0, 0, 0, 1};
    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), guiids::kBackupOk); });
    DBackupOptionsDialog::RunModal(&off, nullptr);
    s.note("OFF " + std::to_string(off.option4) + std::to_string(off.option5));
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "START --xx offoff Ask before backing up files in use")) << run.log;
  EXPECT_TRUE(has(run.log, "OK rc=0 11100")) << run.log;
  EXPECT_TRUE(has(run.log, "OFF 11")) << run.log;
}

// The chooser returns the directory shown, or creates the new one typed
// (one trailing backslash dropped); a path that exists cannot be created
// again and an empty one is refused. Cancel leaves the caller's buffer as it
// was; without a start the chooser opens at the current directory.
TEST_F(DialogTest, DirectoryChooserConfirmsOrCreates) {
  // The directory is made before the child starts, and the parent looks into it again at the end
  // to see what the dialogs created.
  const std::string base = runner.file("tree");
  ::mkdir(base.c_str(), 0700);
  GuiRun run = runner.runDialogs([base](Script &s) {
    // The chooser works with client paths, so the expected results are built from the converted
    // form and not from the platform path.
    const std::string client = platToClientPath(base).value_or("");
    s.note("CLIENT " + client);
    char out[1024] = "";
    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), IDOK); });
    int rc = guiBrowseDirectory(out, sizeof out, client.c_str());
    // The path depends on where the test runs, so the log gets a fixed word when it matches and
    // the actual path when it does not.
    s.note("SHOWN rc=" + std::to_string(rc) + " " + (std::string(out) == client ? "same" : out));

    s.robot->Then([s, client]() {
      CWnd *d = CTestRobot::Active();
      s.note("HIDDEN " + std::string(CTestRobot::Find(d, 3)->IsWindowVisible() ? "no" : "yes") + " new " +
             enabled(guiids::kSelDirNewPath));
      CTestRobot::Click(d, guiids::kSelDirNew);
      s.note("PREFILLED " + std::string(vldguitest::dialogText(guiids::kSelDirNewPath) == client + "\\" ? "yes" : "no"));
      // Blanks alone count as empty and bring VEQ7700E; the existing directory brings VEQ7701E.
      // Both leave the dialog open, so d stays usable for the next try.
      CTestRobot::Type(d, guiids::kSelDirNewPath, "   ");
      CTestRobot::Click(d, IDOK);
      CTestRobot::Type(d, guiids::kSelDirNewPath, client.c_str());
      CTestRobot::Click(d, IDOK);
      // The blanks around the path are stripped as well as the last backslash, so the caller gets
      // the start path followed by "\made".
      CTestRobot::Type(d, guiids::kSelDirNewPath, (" " + client + "\\made\\ ").c_str());
      CTestRobot::Click(d, IDOK);
    });
    rc = guiBrowseDirectory(out, sizeof out, client.c_str());
    s.note("MADE rc=" + std::to_string(rc) + " " + (std::string(out) == client + "\\made" ? "right" : out));

    // A name typed at the end of the pre-filled path makes a directory
    // inside the one shown, not a sibling with the two names run together.
    s.robot->Then([]() {
      CWnd *d = CTestRobot::Active();
      CTestRobot::Click(d, guiids::kSelDirNew);
      const std::string shown = vldguitest::dialogText(guiids::kSelDirNewPath);
      // This relies on the pre-filled path ending in a backslash: appending "typed" to it names a
      // child of the directory shown.
      CTestRobot::Type(d, guiids::kSelDirNewPath, (shown + "typed").c_str());
      CTestRobot::Click(d, IDOK);
    });
    rc = guiBrowseDirectory(out, sizeof out, client.c_str());
    s.note("TYPED-AT-END rc=" + std::to_string(rc) + " " + (std::string(out) == client + "\\typed" ? "inside" : out));

    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), IDCANCEL); });
    // The buffer still holds the path of the previous run, so a known word is put in before Cancel
    // to make any write to it visible.
    std::snprintf(out, sizeof out, "%s", "kept");
    rc = guiBrowseDirectory(out, sizeof out, client.c_str());
    s.note("CANCELLED rc=" + std::to_string(rc) + " '" + out + "'");

    // Without a start the chooser opens at the current directory.
    char cwd[1024] = "";
    // Read inside the child, whose current directory is the one the chooser sees. The "?" stands
    // in when the conversion fails.
    const std::string here = platToClientPath(::getcwd(cwd, sizeof cwd) ? cwd : "").value_or("?");
    s.robot->Then([s, here]() {
      s.note("START " + std::string(vldguitest::dialogText(guiids::kSelDirCurrent) == here ? "current" : "other"));
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    rc = guiBrowseDirectory(out, sizeof out, "");
    s.note("FROM-CURRENT rc=" + std::to_string(rc) + " " + (std::string(out) == here ? "current" : out));
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SHOWN rc=0 same")) << run.log;
  EXPECT_TRUE(has(run.log, "HIDDEN yes new off")) << run.log;
  EXPECT_TRUE(has(run.log, "PREFILLED yes")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ7700E Please enter the path of a directory.")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ7701E The directory")) << run.log;
  EXPECT_TRUE(has(run.log, "MADE rc=0 right")) << run.log;
  EXPECT_TRUE(has(run.log, "TYPED-AT-END rc=0 inside")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCELLED rc=101 'kept'")) << run.log;
  EXPECT_TRUE(has(run.log, "START current")) << run.log;
  EXPECT_TRUE(has(run.log, "FROM-CURRENT rc=0 current")) << run.log;
  struct stat st {};
  // Looks at the disk from the parent process, so a dialog that returned the right path without
  // creating the directory would still fail.
  EXPECT_EQ(::stat((base + "/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(::stat((base + "/typed").c_str(), &st), 0);
}

// Each dialog as it is first painted.
TEST_F(DialogTest, DialogsAsPictures) {
  // The prefix is joined to the name as it is, so a prefix "/tmp/a-" gives
  // "/tmp/a-dateselect.png"; a directory needs its trailing slash.
  const std::string shots = optguitest::shotPrefix(runner.file(""));
  // Each entry blocks until its dialog closes, so records and lists local to it live as long as
  // the dialog uses them.
  const std::function<void()> opens[] = {
      [] {
        static DateRangeRecord range{GUI_DATE_BETWEEN, date(2026, 3, 15, 10, 20), date(2026, 4, 1, 8, 5)};
        DDateSelect(&range, nullptr).DoModal();
      },
      [] {
        LnkList *choices = new_LnkList(nullptr);
        EXPECT_NE(nullptr, lnkAppend(choices, const_cast<char *>("Year-end archive")));
        ArchiveRunOptions o{0, 1, 0, 1, 1, 0, choices};
        DArchiveOptionsDialog::RunModal(&o, nullptr);
        delete_LnkList(choices);
      },
      [] {
        BackupRunOptions o{0, 1, 1, 0, 0, 0};
        DBackupOptionsDialog::RunModal(&o, nullptr);
      },
      [] {
        char out[256];
        guiBrowseDirectory(out, sizeof out, "C:\\");
      }};
  // Runs parallel to opens: a new dialog needs an entry at the same position in both, and the loop
  // bound of 4 raised.
  const char *names[] = {"dateselect", "archiveoptions", "backupoptions", "seldir"};
  for (int i = 0; i < 4; ++i) {
    const std::string path = shots + names[i] + ".png";
    GuiRun run = runner.runDialogs([&, path, i](Script &s) {
      // Queued before the dialog opens, because opens[i]() does not return until Escape closes it.
      // The picture is taken after the wait, while the dialog is still the active window.
      optguitest::afterPainting(s, [s, path]() mutable {
        s.note(AfxSaveWindowPicture(CTestRobot::Active(), path.c_str()) ? "PICTURE" : "NO-PICTURE");
        s.robot->Then([] { CTestRobot::Key(CTestRobot::Active(), VK_ESCAPE); });
      });
      opens[i]();
    });
    ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(has(run.log, "PICTURE\n")) << names[i] << run.log;
    // Needed beside the check above, because "NO-PICTURE" followed by a line end also contains the
    // text that check looks for.
    EXPECT_FALSE(has(run.log, "NO-PICTURE")) << names[i] << run.log;
    EXPECT_FALSE(has(run.log, "ROBOT")) << names[i] << run.log;
  }
}

}  // namespace
