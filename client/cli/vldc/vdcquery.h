// QUERY and its sub-commands: what the server holds for the node (backup and
// archive copies, file spaces, access rules, management classes,
// restartable restores) and what the client holds (options, include and
// exclude statements, trace flags). Also the pieces DELETE, SET and CANCEL
// share with it: the access-rule listing, the file-space list and the
// restartable-restore list.
#pragma once

#include "curestor.h"
#include "vddate.h"

#include <cstdint>
#include <string>
#include <vector>

struct CmdContext;
struct ctObject;
struct corrEntry;
struct sessObj;

int vdcQuery(CmdContext *ctx);
// QUERY ACCESS (deleteMode 0) and DELETE ACCESS (1).
int vdcAccessList(int deleteMode);
// QUERY BACKUP (kind 1) and QUERY ARCHIVE (kind 2).
int vdcQueryObjects(int kind);
int vdcQueryFilespace();
int vdcQueryMgmtClass();
int vdcQueryRestore();
// QUERY SCHEDULE: the server's schedules for the node; 1 after a reported
// failure.
int vdcQuerySchedule();

// Lists the file spaces of sorted (count entries), numbered from 1, with
// the scroll prompt; 0, or 101 when the user stopped the listing.
int vdcPickFilespace(ctObject *table, corrEntry **sorted, uint32_t count);
// Signs on and loads the query node's file spaces (queryNode, when given,
// becomes the query node first): 0 with *table, *sorted and *count set
// (the caller frees the table); otherwise the command's result, the report
// or message 11318 given, and *table null.
int vdcLoadFilespaces(sessObj *s, const char *queryNode, ctObject **table, corrEntry ***sorted, uint32_t *count);
// The server file-space table of the query node, loaded; null after a
// reported failure (rc receives the code).
ctObject *vdcLoadFsTable(sessObj *s, int *rc);
// The node the query sub-commands act for: FROMNODE, else the session's.
std::string vdcQueryNodeName(sessObj *s);

// One restartable restore as the server lists it.
struct VdcRestartable {
  RestartEntry entry;         // what CANCEL RESTORE names
  ServerDate start;
  std::string node, owner;
  uint8_t preservePath = 0, replace = 0, subdir = 0;
  std::string source, destination;
};
// 0 with at least one entry, 2 when the server names none, 136 for a
// file-name block that runs past its record, or the session's error.
int vdcQueryRestartable(sessObj *s, const char *node, const char *owner, std::vector<VdcRestartable> *out);
// Signs on and fills the list for the query node and owner: 0; 121 after
// message 11046 when there is none; else the reported error.
int vdcLoadRestartable(sessObj *s, std::vector<VdcRestartable> *list);
// Lists the entries through the paged output; 0, or 101 when stopped.
int vdcShowRestartable(const std::vector<VdcRestartable> &list);
// Reads the file-name block of a restartable restore; false when it
// runs past its length.
bool vdcParseRestartBlock(const uint8_t *blob, uint16_t length, VdcRestartable *out);
