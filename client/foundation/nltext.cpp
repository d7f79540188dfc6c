// Bridge from the message layer to the text layer: the string-function
// vector and its formats, the code-page flags and conversions, console-aware
// output, and the date of log lines. Formats, separators and pages all come
// from the one vector, so the options and the repository change them in one
// place.

#include "nltext.h"

#include "ntutil.h"
#include "psstr.h"
#include "trace.h"
#include "vddate.h"
#include "veqnls.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

long daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

} // namespace

NlsStrVector *nlTextNewVector() {
  NlsStrVector *vec = nlNewStrVector();
  nlSetStrFuncs(vec);
  return vec;
}

void nlTextFreeVector(NlsStrVector *vector) { nlFreeStrFuncs(vector); }

void nlTextSetCodePageFlags(NlsGlobal *global) {
  NlsCodePageFlags &flags = psCodePageFlags();
  flags.repoInOem = TEST_FLAG_ON(TSF_ANSINLSREPOS) ? 0 : 1;
  flags.filesInOem = TEST_FLAG_ON(TSF_OEMLOGMSGS) ? 1 : 0;
  if (TEST_FLAG_ON(TSF_OEMDISPLAY)) {
    flags.displayInOem = 1;
  } else if (TEST_FLAG_ON(TSF_ANSIDISPLAY)) {
    flags.displayInOem = 0;
  } else {
    // The command-line client types (0 and 1) show texts in the OEM page.
    const NlsLogSettings *settings = nlGetLogSettings();
    int type = settings ? settings->clientType : 0;
    flags.displayInOem = (type == 0 || type == 1) ? 1 : 0;
  }
  if (global) {
    global->reposInOem = flags.repoInOem;
    global->filesInOem = flags.filesInOem;
    global->displayInOem = flags.displayInOem;
  }
}

void nlTextSetDateFormat(int code) {
  NlsStrVector *vec = psStrVector();
  vec->setDateFormat(vec, code);
}

void nlTextSetTimeFormat(int code) {
  NlsStrVector *vec = psStrVector();
  vec->setTimeFormat(vec, code);
}

void nlTextSetNumberFormat(int code) { psSetNumberFormat(psStrVector(), code); }

void nlTextConvertRepos(char *text) { psConvertCodePage(text); }

void nlTextToOem(const char *text, char *out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
  psStrToOem(out);
}

void nlPutText(const char *text, FILE *stream) {
  if (!text || !stream) return;
  std::string copy(text);  // the conversion works in place
  psFputs(copy.data(), stream);
}

void nlTextNow(char *date, size_t dateSize, char *time, size_t timeSize) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const NlsStrVector *vec = psStrVector();
  if (!std::strftime(date, dateSize, vec->dateFormat, &tm) && dateSize) date[0] = '\0';
  if (!std::strftime(time, timeSize, vec->timeFormat, &tm) && timeSize) time[0] = '\0';
}

bool nlTextParseDate(const char *text, long *dayNumber) {
  if (!text) return false;
  ServerDate d{};
  if (dateParseFmt(text, psStrVector()->dateFormat, &d) != 0) return false;
  *dayNumber = daysFromCivil(dateGetYear(&d), d.month, d.day);
  return true;
}

long nlTextToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday));
}
