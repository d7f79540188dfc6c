// DELETE, SET, CANCEL and RESTART: deleting access rules and whole file
// spaces, defining an access rule, changing the node's password, and
// cancelling a restartable restore.
#pragma once

struct sessObj;

int vdcDelete();
int vdcSet();
int vdcCancel();
int vdcCancelRestore();
// SET PASSWORD: operands[first..count) are the old and the new password.
int vdcSetPassword(int skipFirst, char **operands, int count, sessObj *session);
