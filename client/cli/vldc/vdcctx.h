// The console client's one process-wide command record, CmdContext: the
// command the parser found, its operands and per-command option values, the
// loop and macro state, the session and the line editor. The parser fills
// it; the dispatcher and every command front end read it. One instance
// lives for the process (vdcContext); nothing else keeps command state.
#pragma once

#include "vddate.h"
#include "vdrc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sessObj;
struct optionObject;
struct OptErrRec;
struct LineEditor;

// Command codes of the main table; 0 none, 98 the escape request.
constexpr int VDC_ARCHIVE = 1;
constexpr int VDC_HELP = 2;
constexpr int VDC_INCREMENTAL = 3;
constexpr int VDC_RESTORE = 4;
constexpr int VDC_RETRIEVE = 5;
constexpr int VDC_SELECTIVE = 6;
constexpr int VDC_QUERY = 7;
constexpr int VDC_LOOP = 9;
constexpr int VDC_DELETE = 10;
constexpr int VDC_SET = 11;
constexpr int VDC_SCHEDULE = 12;
constexpr int VDC_MACRO = 24;
constexpr int VDC_REGBACK = 30;
constexpr int VDC_REGREST = 31;
constexpr int VDC_CANCEL = 32;
constexpr int VDC_RESTART = 33;
constexpr int VDC_EVENTBACK = 34;
constexpr int VDC_EVENTREST = 35;
constexpr int VDC_ESCAPE = 98;
constexpr int VDC_QUIT = 99;

// Sub-command codes (QUERY, DELETE, SET, CANCEL, RESTART share them).
constexpr int VDC_SUB_ACCESS = 1;
constexpr int VDC_SUB_ARCHIVE = 2;
constexpr int VDC_SUB_BACKUP = 3;
constexpr int VDC_SUB_FILESPACE = 4;
constexpr int VDC_SUB_MGMTCLASS = 5;
constexpr int VDC_SUB_OPTIONS = 6;
constexpr int VDC_SUB_PASSWORD = 7;
constexpr int VDC_SUB_RESTORE = 8;
constexpr int VDC_SUB_SCHEDULE = 9;
constexpr int VDC_SUB_TRACESTATUS = 10;
constexpr int VDC_SUB_SESSION = 11;
constexpr int VDC_SUB_INCLEXCL = 13;
constexpr int VDC_SUB_TSA = 14;

constexpr size_t VDC_LINE_SIZE = 2048;
constexpr int VDC_MACRO_MAX = 10;
constexpr size_t VDC_DESCRIPTION_SIZE = 254;
constexpr size_t VDC_NAME_SIZE = 65;  // 64 characters and a terminator

struct CmdContext {
  void *fsTable;           // the server's file-space table of the node, when loaded
  int32_t loopMode;
  int32_t verbose;
  int32_t commandRunning;
  int32_t messagesReady;
  sessObj *session;
  int32_t command;
  int32_t subcommand;
  LineEditor *editor;
  int32_t cleanedUp;
  int16_t preservePath;
  char **operands;
  int32_t operandCount;
  int32_t operandCapacity;
  char description[VDC_DESCRIPTION_SIZE + 1];
  FILE *macroFiles[VDC_MACRO_MAX];
  FILE *input;
  int32_t macroDepth;
  char line[VDC_LINE_SIZE];
  ServerDate fromDate, toDate, pitDate;
  char fromNode[VDC_NAME_SIZE];
  char fromOwner[VDC_NAME_SIZE];
  uint8_t inactive, dirsOnly, filesOnly, latest, pick, restartRestore, detail, fromDateGiven, toDateGiven,
      pitDateGiven, ifNewer, deleteFiles, incrByDate, volInformation, noPrompt;
  char traceState;         // 'g' ALL, 'f' OFF, 'e' ON
  void *sched;             // the scheduler while SCHEDULE runs
  void *waitCallback;
  void *waitData;
  int32_t stdoutRedirected;
  int32_t consoleRows, consoleCols;

  // What the start-up made and the termination frees.
  optionObject *options;
  OptErrRec *optErr;
  int32_t titleSet;
  int32_t scrollContinuous; // no scroll prompt for the rest of this command
};

CmdContext *vdcContext();
void vdcInitContext(CmdContext *ctx);
