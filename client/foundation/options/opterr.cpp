// The option error record: creation, reset and release. It only holds text
// copied into its fixed fields; it never points into a caller's buffers.

#include "opterr.h"

#include "optdeps.h"
#include "procopts.h"

#include <cstring>


OptErrRec *new_OptErrRec() {
  auto *rec = static_cast<OptErrRec *>(optAlloc(sizeof(OptErrRec)));
  if (rec) optErrReset(rec);
  return rec;
}

void delete_OptErrRec(OptErrRec *rec) { optFreeMem(rec); }

void optErrReset(OptErrRec *rec) {
  if (rec == nullptr) return;
  std::memset(rec, 0, sizeof *rec);
  rec->new_OptErrRec = new_OptErrRec;
  rec->delete_OptErrRec = delete_OptErrRec;
  rec->optErrReset = optErrReset;
  rec->yield = optYield;
}
