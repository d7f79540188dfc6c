// The console client's command vocabulary and its parser: the main command
// table, the sub-command tables, the options each command allows, and the
// parse of one command line (program arguments, a typed line, a macro-file
// line or a scheduled command) into the CmdContext.
#pragma once

#include "vdcctx.h"
#include "vdparse.h"

#include <cstdint>
#include <string>

struct CmdEntry {
  const char *word;              // upper case
  uint8_t minAbbrev;
  int32_t code;
  const char *const *options;    // names of the allowed options, null-ended; null: none
};

extern const CmdEntry vdcCommandTable[];
extern const int vdcCommandRows;

// 0 when a command was parsed (or, for a line of the loop, when no command
// was read); otherwise the refusal's code. With a pre-parse table only the
// keyword values are read (parseKeywordArgs's result).
int vdcParse(int argc, char **argv, ParseKeyword *preParse);
int vdcFindCommand(const char *word, int *row);
int vdcFindKeyword(const char *word, const CmdEntry *table, int rows, int *row);
// Builds the command line from the program's arguments into line (size
// bytes) and wipes the value of every PASSWORD option from argv.
void vdcJoinArgs(int argc, char **argv, char *line, size_t size);
// The sub-command table of a command code, with its row count.
const CmdEntry *vdcSubTable(int command, int *rows);
// A command line as a trace may show it: the value of every secret option
// (PASSWORD) and the operands of SET PASSWORD replaced by "****".
std::string vdcShownLine(const char *line);
// Operand i of the parsed command as a trace may show it ("****" for the
// passwords of SET PASSWORD).
const char *vdcShownOperand(const CmdContext *c, int i);
