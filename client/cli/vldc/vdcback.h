// The backup and archive front ends of the console client: INCREMENTAL,
// SELECTIVE and ARCHIVE. Each checks its operands, signs on, registers each
// operand's file space on the server and runs the backup engine with the
// console's status callback. Results: 0, 4 when some operand failed, 1
// without a session, -1 for a usage error, 102 when memory ran out.
#pragma once

struct sessObj;
struct ctClientObject;
struct ctObject;
struct FileSpec;

int VdcIncremental(sessObj *session);
int VdcSelBack(sessObj *session);
int VdcArchive(sessObj *session);

// Registers or updates the operand's file space on the server and gives the
// file specification its id; nameOut holds the file-space name (at least
// 1025 bytes). 0, -1 (reported) or 600 (reported; ends the command).
int VdcPrepareFileSpace(sessObj *session, ctClientObject *local, ctObject *server, FileSpec *spec, char *nameOut,
                        const char *operand);
