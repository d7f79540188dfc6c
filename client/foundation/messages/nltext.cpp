// Bridge from the message layer to the text layer: the string-function
// vector and its formats, the code-page flags the test flags choose, the
// OEM conversions, console-aware output, and the local date and time of log
// lines.

#include "nltext.h"

#include "ntutil.h"
#include "psstr.h"
#include "trace.h"
#include "vddate.h"
#include "vdmsgnum.h"
#include "veqnls.h"

#include <cstring>
#include <string>
#include <vector>

NlsStrVector *nlTextNewVector() {
  NlsStrVector *vec = nlNewStrVector();
  // Filling a vector that exists cannot fail.
  static_cast<void>(nlSetStrFuncs(vec));
  return vec;
}

void nlTextFreeVector(NlsStrVector *vector) { nlFreeStrFuncs(vector); }

void nlTextSetCodePageFlags(NlsGlobal *global) {
  NlsCodePageFlags &flags = psCodePageFlags();
  flags.repoInOem = TEST_FLAG_ON(TSF_ANSINLSREPOS) ? 0 : 1;
  flags.filesInOem = TEST_FLAG_ON(TSF_OEMLOGMSGS) ? 1 : 0;
  // The terminal shows text in the page names are kept in, as the progress
  // lines write them; converting message lines to the OEM page would turn
  // every letter outside ASCII in a name into '?'. Only the test flag asks
  // for the OEM page on the console.
  flags.displayInOem = TEST_FLAG_ON(TSF_OEMDISPLAY) ? 1 : 0;
  if (global) {
    global->reposInOem = flags.repoInOem;
    global->filesInOem = flags.filesInOem;
    global->displayInOem = flags.displayInOem;
  }
}

void nlTextSetDateFormat(int code) {
  NlsStrVector *vec = psStrVector();
  if (vec && vec->setDateFormat) vec->setDateFormat(vec, code);
}

void nlTextSetTimeFormat(int code) {
  NlsStrVector *vec = psStrVector();
  if (vec && vec->setTimeFormat) vec->setTimeFormat(vec, code);
}

// A code outside 1-6 leaves the format as it was.
void nlTextSetNumberFormat(int code) { static_cast<void>(psSetNumberFormat(psStrVector(), code)); }

std::string nlTextConvertedRepos(const char *text) { return psConvertedCodePage(text); }

void nlTextToOem(const char *text, char *out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
  psStrToOem(out);
}

void nlPutText(const char *text, FILE *stream) {
  if (!text || !stream) return;
  // Standard error is written at once while standard output may hold lines
  // in its buffer: those go first, so that the two read in order on one
  // console or in one file.
  if (stream == stderr) std::fflush(stdout);
  // psFputs converts in place; the caller's text stays as it is.
  std::string copy(text);
  psFputs(copy.data(), stream);
}

void nlTextNow(char *date, size_t dateSize, char *time, size_t timeSize) {
  ServerDate now;
  dateNow(&now);
  char d[DATE_TEXT_SIZE] = "", t[DATE_TEXT_SIZE] = "";
  dateFormat(&now, d, t);
  std::snprintf(date, dateSize, "%s", d);
  std::snprintf(time, timeSize, "%s", t);
}

char *fmtDateStamp(char *buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  char date[DATE_TEXT_SIZE] = "", time[DATE_TEXT_SIZE] = "";
  nlTextNow(date, sizeof date, time, sizeof time);
  nlSprintf(buffer, size, MSG_11174, date, time);
  return buffer;
}

bool nlTextDaysSince(const char *text, long *days) {
  if (!text) return false;
  // The date format alone: "+n" relative dates are not log-line dates.
  ServerDate when{}, today{};
  if (dateParseFmt(text, psStrVector()->dateFormat, &when) != 0) return false;
  dateNow(&today);
  *days = dateCompare(&when, &today) > 0 ? -1 : static_cast<long>(dateDiffDays(&today, &when));
  return true;
}
