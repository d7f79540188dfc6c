// HELP of the console client: the menu of the help file's topics and the
// paging of a topic's text. The help file is read once per process.
#pragma once

#include <cstdint>

// 0 when the help ended, -1 when the help file could not be loaded.
int vdcHelp(int kind);
// HELP COMMAND [SUB-COMMAND]: the topic of that command (and sub-command,
// when it has one of its own), shown as the menu shows it; a word that is
// no command is refused with message 1141 (-1); a command without a topic
// shows the menu.
int vdcHelpFor(const char *command, const char *subcommand);
int hlpLoad(int kind);
// Forgets the loaded help file (the next HELP reads it again).
void hlpUnload();
int hlpCountTopics();
int hlpNextTopic(int from);
int hlpFindKey(int key);
// The text of a topic record with its chain, lines of the file's line
// length one after another; null when it cannot be read. delete[] it.
char *hlpReadTopic(int record, uint32_t *lineCount);
void hlpShowMenu(int first, int count);
// A topic page by page; `fromMenu` says whether its end returns to the
// menu or ends the help (a topic asked for by name).
int hlpShowTopic(const char *text, uint32_t lines, int rows, bool fromMenu = true);
void hlpEnd();
// The help file's name for a LANGUAGE value.
const char *vdcHelpFileFor(const char *language);
