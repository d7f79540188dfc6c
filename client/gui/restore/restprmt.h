// The restore prompts: the replace prompt a restore raises for a file that
// exists or cannot be written (its answer steers the restore engine), and
// the restore-choice dialog where the user of the restore window sets the
// point in time. Both are modal; neither keeps anything after it closes.
#pragma once

#include "reststat.h"

class CFont;
class DcgDateTime;

// The bold font of the restore dialogs' headings.
void guiMakeHeadingFont(CFont &font);

// The restore-choice dialog over the point-in-time value and its flag
// (1: the point in time is used). 0 after OK with both stored, 101
// otherwise (both untouched). A date that is not a real one between 1970
// and 2089 is refused with a message and the dialog stays open.
int guiRunRestoreChoice(DcgDateTime *value, int *flag);

// Template and control ids the tests drive.
namespace restids {
constexpr UINT kReplaceDlg = 216, kReplace = 1459, kSkip = 1460, kCancel = 1504, kApplyAll = 1820;
constexpr UINT kReplaceName = 1445, kReplaceLocalPath = 1447, kReplaceLocalDate = 1451, kReplaceLocalSize = 1453,
               kReplaceServerPath = 1463, kReplaceServerDate = 1455, kReplaceServerSize = 1457;
constexpr UINT kChoiceDlg = 3060, kChoiceUse = 1719, kChoiceDay = 1725, kChoiceMonth = 1726, kChoiceYear = 1727,
               kChoiceHour = 1728, kChoiceMinute = 1729, kChoiceOk = 1749, kChoiceCancel = 1750;
}  // namespace restids

// The message shown for a date the restore-choice dialog refuses.
constexpr int GUI_MSG_BAD_DATE = 5149;
