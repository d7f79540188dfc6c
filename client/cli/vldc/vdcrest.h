// The restore and retrieve front ends of the console client: RESTORE,
// RETRIEVE and RESTART RESTORE. Each checks its operands, signs on for the
// node and owner the command acts for, builds one restore request, runs a
// no-query restore when the server and the options allow it and a query
// restore otherwise (optionally through the pick list), and reports errors
// by message number.
#pragma once

struct sessObj;
struct CmdContext;
struct restRequest;
struct rList;
struct rListEntry;

// 0, -1 (reported), 1 (not signed on), 121 (no restartable restore), 500
// (the session was lost after the pick list) or the code of a failed step.
int VdcRestore(sessObj *session);
// 0, -1, 1, or the code of a failed step.
int VdcRetrieve(sessObj *session);
// RESTART RESTORE: the restore front end continuing a restartable
// restore the user chooses; other sub-commands give 1.
int vdcRestart();
// The restore the registry and event-log commands run on the operands and
// options they put in place.
int vdcRestoreForSysObj(CmdContext *c);
// DELETE ARCHIVE: 0, -1 (reported), 1 (not signed on or not allowed), or
// the code that ended the deletion.
int VdcDeleteArchive(sessObj *session);
// Copies the command's options into a prepared request.
void vdcFillRestRequest(restRequest *req, const char *filespaceText);
// Lets the user choose a restartable restore: 0 with *out, 101 when the
// user quit, -1 when there is no such entry. Mode 0 restart, 1 cancel.
int vdcChooseRestartable(rList *list, rListEntry **out, int mode);
