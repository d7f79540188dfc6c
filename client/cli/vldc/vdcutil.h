// The console client's small shared console services: return codes to
// messages (ProcessError, the one place that does it), the reply prompt
// every question goes through, the yes/no confirmation, paged output with
// its scroll prompt, the media-wait prompt, the options-file error report,
// and console size, clearing and backspacing.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

struct sessObj;

// The lines that name a failed connection's server (VEQ1044E: address,
// port and cause; VEQ1124E when no address is set); nothing for a result
// that is no connection failure. ProcessError and the scheduler's query
// show a failed connection in the same words.
void vdcReportConnection(int rc, sessObj *session, void *context);
void ProcessError(int rc, sessObj *session, const char *objectName, const char *insert1, const char *insert2,
                  void *context, const char *sourceFile, int sourceLine);
// A name cut to about `room` bytes for a message line: its start and its
// end around "...", never inside a character of more than one byte. Names
// that fit come back whole.
std::string vdcShortName(const std::string &name, size_t room = 120);
// The message shown for a return code: 0 for none, -1 for the default.
int vdcErrorMessage(int rc);
// A line of the console client's own (an object's progress line) that
// stays open until its outcome is written. A message with a prefix shown
// meanwhile first ends it (vdcEndOpenLine, the message layer's hook), so
// the message starts on a line of its own.
void vdcLineOpened();
void vdcLineEnded();
void vdcEndOpenLine();
// The reply to message n's question: the 1-based position of the reply
// letter, -n for a typed number n, the character + 256 for a free reply,
// VDC_REPLY_EOF when standard input ended.
constexpr int VDC_REPLY_EOF = INT_MIN;
int vdcPrompt(int messageNumber);
int vdcConfirm();
// One reply line (at most 80 bytes) without its line end and leading
// blanks, cut to length - 1 characters; -1 when the input ended.
int vdcReadReply(char *buffer, size_t length);
// One key from the console, without Enter and without echo (a break is
// noticed while it waits); without a terminal the first character of the
// next line. -1 at the end of input.
int vdcReadKey();
// Q pressed twice during a command: the first Q shows message 11350, the
// second key is waited for; true when it is Q too. Called on every object:
// the terminal itself is looked at when `now` is set (a wait on the server
// has just ended) or at most every few milliseconds, the time between read
// from a clock that costs no system call; *lastLook (0 at the start)
// remembers when it was last looked at.
bool vdcQuitAsked(int64_t *lastLook, bool now);
// The per-object lines of a command go to standard output in groups: this
// writes what is buffered once kVdcFlushMs have passed since the last time
// it did, so that a run of small objects costs one write per group rather
// than two per object, and the console never lags the work by more than
// that. A prompt, a question and a transaction's end flush at once.
constexpr int64_t kVdcFlushMs = 100;
void vdcFlushSoon();
// The clock vdcFlushSoon reads (milliseconds of a steady clock); a test
// sets its own, nullptr restores the real one.
void vdcSetFlushClockForTest(int64_t (*clock)());
int vdcParseNumber(const char *text, long *value);
// A server file specification whose file space opens a brace, or a quote
// inside it, and never closes it: no file space the server holds makes it
// valid, so it is refused (1081, -1) before the sign-on. 0 otherwise.
int vdcCheckBraces(const char *operand);
int vdcPagedOutput(const char *text, int kind, int *lineCount);
int vdcScrollCheck(int *lineCount, int *clearFlag, int *continuous, int kind);
int vdcMediaWaitPrompt(const char *objectName, const char *text1, const char *text2, int offerThird,
                       int offerFourth);
void vdcOptionFileError(int rc, int lineNumber, const char *optionText, const char *lineText, const char *fileName);
void ntGetConsoleSize(int *rows, int *cols);
void vdcConsoleSize(int *rows, int *cols);
void vdcClearScreen();
void vdcBackspace(int count, int erase);
int vdcPutText(const char *text);
int ntStdoutRedirected();
int ntStdinRedirected();
