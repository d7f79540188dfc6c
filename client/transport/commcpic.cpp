// The CPI-C method (commcpic.h): the library layer that loads, binds and
// starts the CPI-C library and sets conversations up, and the method slots
// on top of it.

#include "commcpic.h"

#include "commdump.h"
#include "pshooks.h"
#include "procopts.h"
#include "sesslog.h"
#include "trace.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winbase.h"
#include "winerr.h"
#include "winhandle.h"
#include "winlib.h"
#include "winproc.h"
#include "winsync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

// Runs CPI-C conversations behind the comm object's method slots. CpicInit loads the library and
// binds one process-wide table of entry points; CpicOpen then initialises and allocates a
// conversation, whose state lies in the comm object's connArea. Writes and reads share a single
// buffer, which flushRaw empties once it holds the turn to send. Library calls may come back
// incomplete, so psConvWait settles their result before it is used. The method slots turn CPI-C
// codes into client codes with cpicMapRc.
CpicConversation *cpicConv(CommObj *c) { return reinterpret_cast<CpicConversation *>(c->connArea); }

namespace {

constexpr char kLibraryName[] = "WCPIC32.DLL";
constexpr uint32_t kDefaultBuffer = 31744;
// An incomplete call waits for its event in steps of a second, at most
// this many, before cmwait is asked for its result (tests shorten both).
// The bound of 600 seconds is ours: a wait until the event is signalled,
// with no bound, would hold the session for ever on a partner that never
// answers.
int gEventWaitSteps = 600;
DWORD gEventWaitStepMs = 1000;

// Where the placeholder of an entry point of type F lives: it only notes
// that a missing entry point was called.
void noteMissingEntry() { sessTraceMsg(TF_COMM, MSG_20215_CPI_C_ENTRY_POINT); }
// Left undefined, so a slot that is not a plain function pointer fails to compile instead of
// getting a wrong placeholder.
template <typename F> struct Missing;
// One placeholder per signature: slots of the same type share it, and the slot can be called with
// its normal arguments.
template <typename R, typename... A> struct Missing<R (*)(A...)> {
  static R cpicMissingEntry(A...) {
    noteMissingEntry();
    // A value-initialised result, 0 for a number. The output arguments stay as the caller set
    // them, which is why callers preset their return code to kUnset.
    return R();
  }
};

// The process-wide library state: the module and the 38 entry points.
struct CpicApi {
  // Stays set when an entry point was missing or the start failed; psCpicLoad takes a module
  // without the started flag as the sign to begin again.
  HMODULE module = nullptr;
  WinCPICCleanupFn WinCPICCleanup;
  WinCPICExtractEventFn WinCPICExtractEvent;
  WinCPICSetEventFn WinCPICSetEvent;
  WinCPICStartupFn WinCPICStartup;
  CmOtherFn cmaccp;
  CmConvFn cmallc;
  CmOtherFn cmcfm, cmcfmd;
  CmConvFn cmdeal;
  CmConvIntFn cmecs;
  CmOtherFn cmect, cmemn, cmepln, cmesl;
  CmConvFn cmflus;
  CmInitFn cminit;
  CmOtherFn cmptr;
  CmRcvFn cmrcv;
  CmOtherFn cmrts;
  CmSendFn cmsend;
  CmConvIntFn cmserr, cmsct, cmsdt;
  CmOtherFn cmsed, cmsf, cmsld;
  CmConvTextFn cmsmn, cmspln;
  CmConvIntFn cmspm;
  CmOtherFn cmsptr;
  CmConvIntFn cmsrt;
  CmOtherFn cmsrc;
  CmConvIntFn cmsst, cmssl;
  CmConvTextFn cmstpn;
  CmOtherFn cmtrts;
  CmConvIntFn cmwait;
  CmOtherFn xcscst;
};
CpicApi gApi;
// 1 only after WinCPICStartup succeeded. It lets a repeated CpicInit return at once and keeps
// CpicClose from calling the library after CpicTerm.
int gStarted = 0;

// Compares with the placeholder of the slot's own type, the one pointAllAtPlaceholder stores
// there.
template <typename F> bool isMissing(F slot) { return slot == &Missing<F>::cpicMissingEntry; }

// Runs fn(name, slot) over the 38 entry points in binding order; false as
// soon as fn returns false.
template <typename Fn> bool forEachEntry(Fn &&fn) {
  // The && chain gives the early stop. Passes that must reach the whole table, such as the
  // binding, therefore return true for each slot.
  CpicApi &a = gApi;
  return fn("WinCPICCleanup", a.WinCPICCleanup) && fn("WinCPICExtractEvent", a.WinCPICExtractEvent) &&
         fn("WinCPICSetEvent", a.WinCPICSetEvent) && fn("WinCPICStartup", a.WinCPICStartup) &&
         fn("cmaccp", a.cmaccp) && fn("cmallc", a.cmallc) && fn("cmcfm", a.cmcfm) && fn("cmcfmd", a.cmcfmd) &&
         fn("cmdeal", a.cmdeal) && fn("cmecs", a.cmecs) && fn("cmect", a.cmect) && fn("cmemn", a.cmemn) &&
         fn("cmepln", a.cmepln) && fn("cmesl", a.cmesl) && fn("cmflus", a.cmflus) && fn("cminit", a.cminit) &&
         fn("cmptr", a.cmptr) && fn("cmrcv", a.cmrcv) && fn("cmrts", a.cmrts) && fn("cmsend", a.cmsend) &&
         fn("cmserr", a.cmserr) && fn("cmsct", a.cmsct) && fn("cmsdt", a.cmsdt) && fn("cmsed", a.cmsed) &&
         fn("cmsf", a.cmsf) && fn("cmsld", a.cmsld) && fn("cmsmn", a.cmsmn) && fn("cmspln", a.cmspln) &&
         fn("cmspm", a.cmspm) && fn("cmsptr", a.cmsptr) && fn("cmsrt", a.cmsrt) && fn("cmsrc", a.cmsrc) &&
         fn("cmsst", a.cmsst) && fn("cmssl", a.cmssl) && fn("cmstpn", a.cmstpn) && fn("cmtrts", a.cmtrts) &&
         fn("cmwait", a.cmwait) && fn("xcscst", a.xcscst);
}

void pointAllAtPlaceholder() {
  forEachEntry([](const char *, auto &slot) {
    // decltype of the auto& parameter is a reference, and Missing is specialised for the bare
    // pointer type, so the reference is removed first.
    slot = &Missing<std::remove_reference_t<decltype(slot)>>::cpicMissingEntry;
    return true;
  });
}

struct Init {
  // Runs during static initialisation, after gApi, which stands above it. A slot called before the
  // first CpicInit thus reaches a placeholder and not a null pointer.
  Init() { pointAllAtPlaceholder(); }
} gInit;

// The address of an exported name, or null; notes which it was.
FARPROC psCpicGetProc(HMODULE m, const char *name) {
  FARPROC p = GetProcAddress(m, name);
  sessTraceMsg(TF_COMM, p ? MSG_20204_CPI_C_ENTRY_POINT : MSG_20205_CPI_C_ENTRY_POINT, name);
  return p;
}

// ---- return codes

struct RcMap {
  int cpic, client;
};
// A CPI-C code stands here once at most, so the order of the rows does not matter. -218 and -219
// map to themselves: psConvInit can return client codes in place of CPI-C codes, and without such
// a row a code becomes RC_CPIC_NOT_ACTIVE.
constexpr RcMap kRcMap[] = {{0, 0},     {1, -201},  {2, -201},  {3, -202},  {5, -203},  {6, -204},  {7, -205},
                            {8, -205},  {9, -206},  {10, -207}, {11, -207}, {19, -208}, {20, -209}, {21, -210},
                            {22, -210}, {23, -210}, {26, -211}, {27, -211}, {17, -212}, {18, -212}, {30, -212},
                            {31, -212}, {32, -213}, {33, -213}, {34, -213}, {25, -214}, {24, -215}, {28, -216},
                            {-218, -218}, {-219, -219}};
// The codes that have a text of their own, in the order of their messages.
constexpr int kTextCodes[] = {1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 17, 18, 19, 20, 21,
                              22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 37};
// The message number is this plus the position in kTextCodes: code 5 is at index 3 and gives
// 20804. A new code put in the middle of the table would shift the texts of those after it.
constexpr int kFirstTextMsg = 20801;
constexpr int kUnknownTextMsg = 20837;


// Entry and exit lines of every slot under ENTER or COMM.
struct Scope {
  explicit Scope(const char *f) : fn(f) { edge("Entry"); }
  // In the destructor, so that the Exit line comes on every return path.
  ~Scope() { edge("Exit"); }
  void edge(const char *what) const {
    // Chosen anew for each line. With both flags off it settles on TF_COMM, and sessTracef drops
    // the line.
    const int flag = sessTraceOn(TF_ENTER) ? TF_ENTER : TF_COMM;
    sessTracef(flag, "%s(): %s.\n", fn, what);
  }
  const char *fn;
};

// The next call's result starts as a failure, so that a placeholder (which
// sets nothing) never reads as success.
constexpr CM_INT32 kUnset = CM_PRODUCT_SPECIFIC_ERROR;

void psConvWait(CpicConversation *cv, CM_INT32 &rc);

CM_INT32 setNumber(CmConvIntFn fn, CpicConversation *cv, CM_INT32 value) {
  CM_INT32 rc = kUnset;
  // CPI-C takes its arguments by address. value and rc are locals of this function, so the wait
  // has to finish before it returns.
  fn(cv->convId, &value, &rc);
  psConvWait(cv, rc);
  return rc;
}

CM_INT32 setText(CmConvTextFn fn, CpicConversation *cv, const char *text) {
  CM_INT32 rc = kUnset, len = static_cast<CM_INT32>(std::strlen(text));
  // The length goes separately and leaves out the terminator; an empty text would be sent with
  // length 0.
  fn(cv->convId, reinterpret_cast<unsigned char *>(const_cast<char *>(text)), &len, &rc);
  psConvWait(cv, rc);
  return rc;
}

CM_INT32 dealloc(CpicConversation *cv) {
  CM_INT32 rc = kUnset;
  gApi.cmdeal(cv->convId, &rc);
  psConvWait(cv, rc);
  return rc;
}

// A text field of the option block (always terminated within its width).
const char *blockText(const CommObj *c, size_t off) { return reinterpret_cast<const char *>(c->methodOpts + off); }

void psConvTraceState(const char *name, CpicConversation *cv) {
  // Checked first because finding the state costs a library call of its own. Its result stays in
  // this function, so a failure here does not disturb the caller's return code.
  if (!sessTraceOn(TF_COMM)) return;
  sessTraceMsg(TF_COMM, MSG_20195_CONVERSATION, cpicConvIdText(cv));
  CM_INT32 state = 0, rc = kUnset;
  gApi.cmecs(cv->convId, &state, &rc);
  psConvWait(cv, rc);
  if (rc != CM_OK) {
    sessTraceMsg(TF_COMM, MSG_20203_CONVERSATION_STATE_IS_NOT, name, cpicRcText(rc), rc);
    return;
  }
  switch (state) {
  case 2: sessTraceMsg(TF_COMM, MSG_20196_CONVERSATION_STATE_INITIALIZE, name); break;
  case 3: sessTraceMsg(TF_COMM, MSG_20197_CONVERSATION_STATE_SEND, name); break;
  case 4: sessTraceMsg(TF_COMM, MSG_20198_CONVERSATION_STATE_RECEIVE, name); break;
  case 5: sessTraceMsg(TF_COMM, MSG_20199_CONVERSATION_STATE_SEND_PENDING, name); break;
  case 6: sessTraceMsg(TF_COMM, MSG_20200_CONVERSATION_STATE_CONFIRM, name); break;
  case 8: sessTraceMsg(TF_COMM, MSG_20201_CONVERSATION_STATE_CONFIRM_DEALLOCATE, name); break;
  default: sessTraceMsg(TF_COMM, MSG_20202_CONVERSATION_STATE, name, state); break;
  }
}

// Resolves an incomplete call: waits for the conversation's event, a second
// at a time with a yield between, at most gEventWaitSteps seconds, then
// takes the call's real result from cmwait.
void psConvWait(CpicConversation *cv, CM_INT32 &rc) {
  // Any other code is already final, so callers can run this after each library call without
  // testing first.
  if (rc != CM_OPERATION_INCOMPLETE) return;
  HANDLE event = nullptr;
  CM_INT32 erc = kUnset;
  // When the library lacks this entry point, the placeholder leaves erc at kUnset and event null;
  // the wait loop is skipped and cmwait is asked directly.
  gApi.WinCPICExtractEvent(cv->convId, &event, &erc);
  if (erc == CM_OK && event) {
    // Only a timeout keeps the loop going; a signalled event or a failed wait ends it. Running out
    // of steps is not an error here, since cmwait below still decides the result.
    for (int step = 0; step < gEventWaitSteps && WaitForSingleObject(event, gEventWaitStepMs) == WAIT_TIMEOUT; ++step)
      psYield();
    // The event goes back to the conversation for its next call.
    CM_INT32 src = kUnset;
    gApi.WinCPICSetEvent(cv->convId, event, &src);
  } else if (erc != CM_OK) {
    sessTraceMsg(TF_COMM, MSG_22253_CONVERSATION_EVENT_COULD_NOT, cpicRcText(erc));
  }
  CM_INT32 waitRc = kUnset;
  // Two results come back: rc is that of the call waited for, waitRc that of cmwait itself.
  gApi.cmwait(cv->convId, &rc, &waitRc);
  // If cmwait failed, rc holds no result of the call, so the caller gets cmwait's code. With a
  // placeholder that is kUnset, a failure.
  if (waitRc != CM_OK) {
    rc = waitRc;
    sessTraceMsg(TF_COMM, MSG_22254_WAITING_FOR_CONVERSATION_FAILED, cpicRcText(waitRc));
  }
}

} // namespace

// Applies to the whole process. With 0 steps the event is not waited on and psConvWait goes
// straight to cmwait.
void cpicSetEventWait(int steps, unsigned stepMs) {
  gEventWaitSteps = steps;
  gEventWaitStepMs = stepMs;
}

namespace {

// Takes the conversation's event back from the library and closes it.
int psConvFreeEvent(CpicConversation *cv) {
  // eventSet says the library holds the event; without it there is nothing to take back.
  if (cv->eventSet) {
    HANDLE event = nullptr;
    CM_INT32 rc = kUnset;
    gApi.WinCPICExtractEvent(cv->convId, &event, &rc);
    if (rc != CM_OK) sessTraceMsg(TF_COMM, MSG_22253_CONVERSATION_EVENT_COULD_NOT, cpicRcText(rc));
    // The library normally hands back cv->event, which is closed just below. The comparison keeps
    // that handle from being closed twice.
    if (event && event != cv->event) CloseHandle(event);
  }
  if (cv->event) CloseHandle(cv->event);
  // Cleared so that another call finds nothing to do; CpicOpen's failure paths and CpicAbort may
  // both come here for the same conversation.
  cv->event = nullptr;
  cv->eventSet = 0;
  return 0;
}

int psConvInit(CommObj *c) {
  CpicConversation *cv = cpicConv(c);
  cv->convId[0] = 0;
  CM_INT32 rc = kUnset;
  const char *dest = blockText(c, cpicblk::kSymDest);
  if (*dest) {
    // CPI-C wants the name blank-padded to 8 characters: "ABC" goes out as ABC and five blanks.
    // Copying at most 8 leaves the terminator in the ninth byte alone.
    unsigned char name[9] = "        ";
    std::memcpy(name, dest, std::min<size_t>(std::strlen(dest), 8));
    gApi.cminit(cv->convId, name, &rc);
    psConvWait(cv, rc);
    if (rc != CM_OK) {
      sessLogMsg(TF_COMM, MSG_20181_CONVERSATION_FOR_SYMBOLIC_DESTINATION, dest, cpicRcText(rc), rc);
      return rc;
    }
    cv->afterId = 0;
    sessTraceMsg(TF_COMM, MSG_20180_CONVERSATION_FOR_SYMBOLIC_DESTINATION, dest, cpicConvIdText(cv));
    psConvTraceState("psConvInit", cv);
  } else {
    const char *lu = blockText(c, cpicblk::kPartnerLu), *tp = blockText(c, cpicblk::kTpName),
               *mode = blockText(c, cpicblk::kModeName);
    // Without a symbolic destination the partner LU and the TP name must both be given. They are
    // checked before cminit, so that a gap in the options creates no conversation.
    if (!*lu) {
      sessTraceMsg(TF_COMM, MSG_20183_NEITHER_SYMBOLIC_DESTINATION_NOR);
      return RC_CPIC_NO_PARTNER;
    }
    if (!*tp) {
      sessTraceMsg(TF_COMM, MSG_20184_NO_TP_NAME_IS);
      return RC_CPIC_NO_TPNAME;
    }
    sessTraceMsg(TF_COMM, MSG_20185_CONVERSATION_FOR_TP_AT, tp, lu, *mode ? mode : "*NONE*");
    // A blank destination tells CPI-C that the program sets the partner itself, which the calls
    // below do.
    unsigned char blanks[9] = "        ";
    gApi.cminit(cv->convId, blanks, &rc);
    psConvWait(cv, rc);
    if (rc != CM_OK) {
      sessLogMsg(TF_COMM, MSG_20186_CONVERSATION_COULD_NOT_BE, cpicRcText(rc), rc);
      return rc;
    }
    sessTraceMsg(TF_COMM, MSG_20187_CONVERSATION_INITIALISED, cpicConvIdText(cv));
    psConvTraceState("psConvInit", cv);
    if ((rc = setText(gApi.cmspln, cv, lu)) != CM_OK) {
      sessLogMsg(TF_COMM, MSG_20188_PARTNER_LU_NAME_COULD, cpicRcText(rc), rc);
      return rc;
    }
    sessTraceMsg(TF_COMM, MSG_20189_PARTNER_LU_NAME_IS);
    if ((rc = setText(gApi.cmstpn, cv, tp)) != CM_OK) {
      sessLogMsg(TF_COMM, MSG_20190_TP_NAME_COULD_NOT, cpicRcText(rc), rc);
      return rc;
    }
    sessTraceMsg(TF_COMM, MSG_20191_TP_NAME_IS_SET);
    // The mode name is optional; left empty, the library's default for the conversation stands.
    if (*mode) {
      if ((rc = setText(gApi.cmsmn, cv, mode)) != CM_OK) {
        sessLogMsg(TF_COMM, MSG_20192_MODE_NAME_COULD_NOT, cpicRcText(rc), rc);
        return rc;
      }
      sessTraceMsg(TF_COMM, MSG_20193_MODE_NAME_IS_SET);
    }
  }
  // Set once the conversation has its partner. From here CpicOpen has to clear it again on each
  // failure.
  cv->active = 1;
  sessTraceMsg(TF_COMM, MSG_20153_CONVERSATION_IS_ACTIVE, cpicConvIdText(cv));

  // The characteristics; only the trace shows how they went.
  rc = setNumber(gApi.cmspm, cv, CM_NON_BLOCKING);
  if (rc != CM_OK) sessLogMsg(TF_COMM, MSG_22251_PSCONVINIT, cpicRcText(rc), rc);
  else sessTraceMsg(TF_COMM, MSG_22251_PSCONVINIT, cpicRcText(rc), rc);
  // The conversation's event, on which incomplete calls are waited for.
  cv->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  cv->eventSet = 0;
  // If no event could be created, rc stays a failure and the branch below logs it; the
  // conversation carries on without an event.
  rc = kUnset;
  if (cv->event) gApi.WinCPICSetEvent(cv->convId, cv->event, &rc);
  if (rc == CM_OK) {
    cv->eventSet = 1;
    sessTraceMsg(TF_COMM, MSG_22252_PSCONVINIT, cpicRcText(rc), rc);
  } else {
    sessLogMsg(TF_COMM, MSG_22252_PSCONVINIT, cpicRcText(rc), rc);
  }
  rc = setNumber(gApi.cmsst, cv, CM_BUFFER_DATA);
  sessTraceMsg(TF_COMM, MSG_20217_PSCONVINIT, cpicRcText(rc), rc);
  rc = setNumber(gApi.cmsct, cv, CM_MAPPED_CONVERSATION);
  if (rc != CM_OK) sessTraceMsg(TF_COMM, MSG_20155_PSCONVINIT, cpicRcText(rc), rc);
  else sessTraceMsg(TF_COMM, MSG_20154_PSCONVINIT);
  rc = setNumber(gApi.cmsrt, cv, CM_RECEIVE_AND_WAIT);
  if (rc != CM_OK) sessTraceMsg(TF_COMM, MSG_20157_PSCONVINIT, cpicRcText(rc), rc);
  else sessTraceMsg(TF_COMM, MSG_20156_PSCONVINIT);
  rc = setNumber(gApi.cmssl, cv, CM_NONE);
  if (rc != CM_OK) sessTraceMsg(TF_COMM, MSG_20159_PSCONVINIT, cpicRcText(rc), rc);
  else sessTraceMsg(TF_COMM, MSG_20158_PSCONVINIT);
  rc = setNumber(gApi.cmsdt, cv, CM_DEALLOCATE_FLUSH);
  sessTraceMsg(TF_COMM, MSG_20160_PSCONVINIT, cpicRcText(rc));
  return rc;
}

int psCpicLoad(int &started) {
  // The flag belongs to the caller and is tested together with the module: the library counts as
  // ready only when it is both loaded and started.
  if (gApi.module && started) return 0;
  if (gApi.module) {
    // An earlier init loaded the library but did not finish (an entry point
    // was missing or it did not start): this one starts over, so that a
    // library put right in the meantime is taken.
    FreeLibrary(gApi.module);
    gApi.module = nullptr;
  }
  started = 0;
  // Has to follow FreeLibrary above, since the old slots would point into unloaded code. Names not
  // found below keep the placeholder.
  pointAllAtPlaceholder();
  char path[1024];
  // Searching first tells a library that is not there from one that is found but does not load;
  // the two have different return codes. The path found is not used further.
  if (SearchPathA(nullptr, kLibraryName, nullptr, sizeof path, path, nullptr) == 0) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) sessTraceMsg(TF_COMM, MSG_20216_CPI_C_LIBRARY_WAS, kLibraryName);
    else sessLogMsg(TF_COMM, MSG_22240_CPI_C_LIBRARY_COULD, kLibraryName, static_cast<int>(e));
    return RC_CPIC_LIB_NOT_FOUND;
  }
  gApi.module = LoadLibraryA(kLibraryName);
  if (!gApi.module) {
    sessTraceMsg(TF_COMM, MSG_20150_CPI_C_LIBRARY_COULD, kLibraryName, static_cast<int>(GetLastError()));
    return RC_CPIC_LIB_NOT_LOADED;
  }
  sessTraceMsg(TF_COMM, MSG_20151_CPI_C_LIBRARY_WAS);
  forEachEntry([](const char *name, auto &slot) {
    using F = std::remove_reference_t<decltype(slot)>;
    if (FARPROC p = psCpicGetProc(gApi.module, name)) slot = reinterpret_cast<F>(reinterpret_cast<void *>(p));
    return true;
  });
  bool eventsMissing = false;
  // The two event calls may be missing, because psConvWait can do without them. The first other
  // missing entry ends the check.
  const bool complete = forEachEntry([&eventsMissing](const char *name, auto slot) {
    const bool optional =
        std::strcmp(name, "WinCPICExtractEvent") == 0 || std::strcmp(name, "WinCPICSetEvent") == 0;
    if (optional && isMissing(slot)) eventsMissing = true;
    return optional || !isMissing(slot);
  });
  if (!complete) return RC_CPIC_ENTRY_MISSING; // the library stays loaded
  if (eventsMissing) sessTraceMsg(TF_COMM, MSG_22250_CPI_C_LIBRARY_HAS);
  sessTraceMsg(TF_COMM, MSG_22241_STARTING_CPI_C_VERSION, 1, 0);
  WCPICDATA data{};
  // Asks for version 1.0, with the major number in the low byte and the minor in the high one, the
  // way wVersion is taken apart below.
  const int rc = gApi.WinCPICStartup(0x0001, &data);
  if (rc != 0) {
    sessLogMsg(TF_COMM, MSG_22242_CPI_C_VERSION_DID, 1, 0);
    if (rc == WCPICSYSNOTREADY) sessLogMsg(TF_COMM, MSG_22245_CPI_C_SUBSYSTEM_IS);
    else if (rc == WCPICVERNOTSUPPORTED) sessLogMsg(TF_COMM, MSG_22243_CPI_C_DOES_NOT);
    else if (rc == WCPICINVALID) sessLogMsg(TF_COMM, MSG_22244_CPI_C_REFUSED_START);
    else sessLogMsg(TF_COMM, MSG_22246_CPI_C_DID_NOT, rc);
    // The library fills this array, so a terminator is forced before it is printed as text.
    data.szDescription[sizeof data.szDescription - 1] = 0;
    sessLogMsg(TF_COMM, MSG_22247_CPI_C_VERSION, data.wVersion & 0xFF, data.wVersion >> 8, data.szDescription);
    return RC_CPIC_NOT_STARTED;
  }
  data.szDescription[sizeof data.szDescription - 1] = 0;
  sessTraceMsg(TF_COMM, MSG_22247_CPI_C_VERSION, data.wVersion & 0xFF, data.wVersion >> 8, data.szDescription);
  // Set as the last step. After any earlier return the flag is 0, and the next CpicInit loads
  // afresh.
  started = 1;
  sessTraceMsg(TF_COMM, MSG_20213_CPI_C_HAS_STARTED);
  return 0;
}

int psCpicUnload() {
  if (!gApi.module) return 0;
  sessTraceMsg(TF_COMM, MSG_22248_CLEANING_UP_CPI_C);
  // Cleanup is code of the library and must run before FreeLibrary. A failure is logged and the
  // unloading goes on.
  if (!gApi.WinCPICCleanup()) sessLogMsg(TF_COMM, MSG_22249_CPI_C_CLEAN_UP);
  FreeLibrary(gApi.module);
  gApi.module = nullptr;
  // Later calls through the table then meet a placeholder instead of unloaded code.
  pointAllAtPlaceholder();
  return 0;
}

void freeBuffer(CpicConversation *cv) {
  if (cv->buffer) vdmemFree(cv->buffer, __FILE__, __LINE__);
  // With both pointers null buffered() gives 0, so a flush after the close does nothing, and reads
  // and writes are refused because buffer is null.
  cv->buffer = cv->sendPos = cv->recvPos = nullptr;
  cv->secretFrom = cv->secretTo = 0;
}

uint32_t buffered(const CpicConversation *cv) { return static_cast<uint32_t>(cv->sendPos - cv->buffer); }

void issueSendType(CpicConversation *cv, CM_INT32 type) {
  // Kept in cv as well, because flushRaw decides by it whether to hand over the turn and whether
  // cmflus is needed.
  cv->sendType = type;
  setNumber(gApi.cmsst, cv, type);
}

// Sends what is buffered; 0 or the failing call's CPI-C return code.
int flushRaw(CommObj *c) {
  CpicConversation *cv = cpicConv(c);
  if (!cv->buffer || buffered(cv) == 0) return 0;
  CM_INT32 rc = CM_OK;
  // Data may be sent only while this side has the turn. After a read the last status tells whether
  // the partner gave it up.
  if (cv->statusReceived != CM_SEND_RECEIVED) {
    uint8_t none[1];
    // A receive of length 0 brings in a waiting status without taking data.
    CM_INT32 wanted = 0, got = 0, rts = 0;
    rc = kUnset;
    gApi.cmrcv(cv->convId, none, &wanted, &cv->dataReceived, &got, &cv->statusReceived, &rts, &rc);
    psConvWait(cv, rc);
    if (cv->statusReceived != CM_SEND_RECEIVED) {
      sessTraceMsg(TF_COMM, MSG_20283_CPICFLUSH);
      sessTraceMsg(TF_COMM, MSG_20284_CPICFLUSH);
      rc = kUnset;
      // The partner still has the turn: in CPI-C, Send_Error issued while receiving moves the
      // caller to the send state. rc is then this call's result and decides below.
      gApi.cmserr(cv->convId, &rts, &rc);
      psConvWait(cv, rc);
      sessTraceMsg(TF_COMM, MSG_20285_CPICFLUSH, rc);
    }
    psYield();
    sessTraceMsg(TF_COMM, MSG_20286_CPICFLUSH, rc);
    if (rc != CM_OK) {
      sessLogMsg(TF_COMM, MSG_20287_TURN_TO_SEND_COULD, cpicRcText(rc), rc);
      cv->active = 0;
      return rc;
    }
  }
  const uint32_t count = buffered(cv);
  // pending counts bytes written but not yet sent, beyond the buffer too. With a 100-byte buffer a
  // write of 250 sets it to 250; two flushes inside the write leave 150 and 50, and the closing
  // flush brings it to 0. The minimum keeps the unsigned count from wrapping.
  cv->pending -= std::min(cv->pending, count);
  bool handOver = false;
  // The turn passes to the partner only with the last part of the data. A send that also
  // deallocates is left alone, since a changed type would keep the conversation open.
  if (cv->pending == 0 && cv->sendType != CM_SEND_AND_DEALLOCATE) {
    sessTraceMsg(TF_COMM, MSG_20288_CPICFLUSH);
    issueSendType(cv, CM_SEND_AND_PREP_TO_RECEIVE);
    handOver = true;
  }
  sessTraceMsg(TF_COMM, MSG_20289_CPICFLUSH, static_cast<int>(count));
  psConvTraceState("CpicFlush", cv);
  CM_INT32 len = static_cast<CM_INT32>(count), rts = 0;
  const CM_INT32 sendType = cv->sendType;
  rc = kUnset;
  gApi.cmsend(cv->convId, cv->buffer, &len, &rts, &rc);
  psConvWait(cv, rc);
  if (rc != CM_OK) {
    // Reads and writes are refused from here on, and CpicClose no longer tries to send.
    cv->active = 0;
    sessLogMsg(TF_COMM, MSG_20173_SENDING_ON_CONVERSATION_FAILED, cpicConvIdText(cv), cpicRcText(rc), rc);
    return rc;
  }
  sessTraceMsg(TF_COMM, MSG_20174_CPICFLUSH, static_cast<int>(count), cpicConvIdText(cv), rts);
  commDumpData(MSG_20175_DATA_SENT_BYTES, nullptr, cv->buffer, count, cv->secretFrom, cv->secretTo);
  // Emptied only after a successful send, and after the dump, which still needs the bytes and the
  // secret range.
  cv->sendPos = cv->buffer;
  cv->secretFrom = cv->secretTo = 0;
  if (handOver) {
    // Back to plain buffering, so that the next round of writes does not hand over the turn with
    // its first part.
    cv->sendType = CM_BUFFER_DATA;
    rc = setNumber(gApi.cmsst, cv, CM_BUFFER_DATA);
  } else if (sendType != CM_SEND_AND_DEALLOCATE) {
    rc = kUnset;
    // Under CM_BUFFER_DATA the library may hold the bytes back; this pushes them out. The other
    // two send types do so as part of the send.
    gApi.cmflus(cv->convId, &rc);
    psConvWait(cv, rc);
    sessTracef(TF_COMM, "cmflus rc %d\n", static_cast<int>(rc));
  }
  return rc;
}

} // namespace

// ---- texts and codes

int cpicMapRc(int cpicRc) {
  // Stands for codes without a row: 35, for example, has a text in kTextCodes but is not in
  // kRcMap.
  int client = RC_CPIC_NOT_ACTIVE;
  for (const RcMap &m : kRcMap)
    if (m.cpic == cpicRc) client = m.client;
  sessTraceMsg(TF_COMM, MSG_20194_CPI_C_RETURN_CODE, cpicRcText(cpicRc), cpicRc, client);
  return client;
}

const char *cpicRcText(int cpicRc) {
  // One buffer for all calls: the text holds until the next call, so it must be used or copied
  // before then, and two texts cannot go into one message.
  static char text[1024];
  if (cpicRc == 0) return "CM_OK";
  int msg = kUnknownTextMsg;
  for (size_t i = 0; i < sizeof kTextCodes / sizeof kTextCodes[0]; ++i)
    if (kTextCodes[i] == cpicRc) msg = kFirstTextMsg + static_cast<int>(i);
  text[0] = 0;
  if (msg == kUnknownTextMsg) nlSprintf(text, sizeof text, msg, cpicRc);
  else nlSprintf(text, sizeof text, msg);
  text[sizeof text - 1] = 0;
  // Cut at the first line break, because the text is set into the middle of other messages.
  text[std::strcspn(text, "\r\n")] = 0;
  return text;
}

const char *cpicConvIdText(const CpicConversation *cv) {
  // Shared between calls like the return code text. Eight bytes give 16 digits and a terminator;
  // each snprintf overwrites the terminator of the one before.
  static char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", cv->convId[i]);
  return text;
}

// ---- method slots

void fillCpicSlots(CommMethodSlots &s) {
  s.init = CpicInit;
  s.open = CpicOpen;
  s.read = CpicRead;
  s.write = CpicWrite;
  s.flush = CpicFlush;
  s.close = CpicClose;
  s.abort = CpicAbort;
  s.term = CpicTerm;
  s.applyInfo = setCommInfoCpic;
  s.setItem = commCpicSetItem;
  s.getItem = commCpicGetItem;
}

int CpicInit(CommObj *) {
  Scope sc("CpicInit");
  sessTraceMsg(TF_COMM, MSG_20208_CPICINIT);
  // The library state is process-wide, so the comm object is not used, and a second object's init
  // returns 0 at once.
  const int rc = psCpicLoad(gStarted);
  sessTraceMsg(TF_COMM, MSG_20214_CPICINIT, rc);
  return rc;
}

int CpicOpen(CommObj *c) {
  Scope sc("CpicOpen");
  CpicConversation *cv = cpicConv(c);
  std::memset(cv->convId, 0, sizeof cv->convId);
  cv->pending = 0;
  cv->allocated = 0;
  cv->sendType = CM_BUFFER_DATA; // each conversation starts with its own send type
  int rc = psConvInit(c);
  if (rc != 0) {
    cv->active = 0;
    psConvFreeEvent(cv);
    sessTraceMsg(TF_COMM, MSG_20152_CPICOPEN, rc);
    // psConvInit may have returned a client code such as RC_CPIC_NO_PARTNER and not a CPI-C code;
    // both go through the same mapping.
    return cpicMapRc(rc);
  }
  CM_INT32 arc = kUnset;
  gApi.cmallc(cv->convId, &arc);
  psConvWait(cv, arc);
  // Only this code is worth a second try, and there is just one: a second failure of cmallc falls
  // through to the error path below.
  if (arc == CM_ALLOCATE_FAILURE_RETRY) {
    // Once more with a fresh conversation.
    sessTraceMsg(TF_COMM, MSG_20161_CONVERSATION_COULD_NOT_BE, cpicRcText(arc), arc);
    // The failed conversation is dropped whatever the abort answers.
    static_cast<void>(CpicAbort(c));
    if ((rc = psConvInit(c)) != 0) {
      cv->active = 0;
      psConvFreeEvent(cv);
      sessTraceMsg(TF_COMM, MSG_20152_CPICOPEN, rc);
      return cpicMapRc(rc);
    }
    arc = kUnset;
    gApi.cmallc(cv->convId, &arc);
    psConvWait(cv, arc);
  }
  if (arc != CM_OK) {
    sessLogMsg(TF_COMM, MSG_20161_CONVERSATION_COULD_NOT_BE, cpicRcText(arc), arc);
    cv->active = 0;
    psConvFreeEvent(cv);
    return cpicMapRc(arc);
  }
  // Set before the buffer is allocated, so that CpicClose or CpicAbort still ends the conversation
  // when memory runs out below.
  cv->allocated = 1;
  sessTraceMsg(TF_COMM, MSG_20162_CONVERSATION_ALLOCATED_SYMBOLIC_DESTINATION, cpicConvIdText(cv), blockText(c, cpicblk::kSymDest));
  uint32_t size = commOptU32(c, cpicblk::kBufferSize);
  if (size == 0) size = kDefaultBuffer;
  cv->buffer = static_cast<uint8_t *>(vdmemAlloc(static_cast<long>(size), __FILE__, __LINE__));
  if (!cv->buffer) {
    sessLogMsg(TF_COMM, MSG_20219_THERE_IS_NO_MEMORY, static_cast<int>(size));
    sessTraceMsg(sessTraceOn(TF_MEMORY) ? TF_MEMORY : TF_COMM, MSG_20163_CPICOPEN, static_cast<int>(size));
    // allocated stays 1, so the caller still has to close or abort to release the conversation and
    // its event.
    cv->active = 0;
    return RC_CPIC_NO_MEMORY;
  }
  cv->bufSize = size;
  // Sending and receiving share this buffer; CpicRead therefore flushes before it receives.
  cv->sendPos = cv->recvPos = cv->buffer;
  cv->available = 0;
  // The side that allocates a CPI-C conversation starts with the turn, so the first flush need not
  // ask for it.
  cv->statusReceived = CM_SEND_RECEIVED;
  cv->dataReceived = 0;
  // 1 lets CpicRead fetch a whole buffer ahead; the test flag limits it to the bytes asked for.
  cv->fill = TEST_FLAG_ON(TSF_NOREADBUFF) ? 0 : 1;
  cv->secretFrom = cv->secretTo = 0;
  return 0;
}

int CpicWrite(CommObj *c, const uint8_t *buf, uint32_t len) {
  Scope sc("CpicWrite");
  CpicConversation *cv = cpicConv(c);
  if (!cv->active || !cv->buffer) return RC_CPIC_NOT_ACTIVE;
  // The whole length is added before any copying, so a flush inside the loop sees that more is to
  // come and keeps the turn.
  cv->pending += len;
  const uint32_t secretFrom = std::min(c->dumpSecretOff, len);
  const uint32_t secretTo = std::min(c->dumpSecretOff + c->dumpSecretLen, len);
  uint32_t done = 0;
  while (done < len) {
    // Flushes only when the buffer is full and bytes are left. A write that just fills it sends
    // nothing; a later flush, read or close does.
    if (buffered(cv) >= cv->bufSize) {
      const int rc = flushRaw(c);
      if (rc != 0) return cpicMapRc(rc);
    }
    const uint32_t at = buffered(cv);
    const uint32_t n = std::min(cv->bufSize - at, len - done);
    std::memcpy(cv->sendPos, buf + done, n);
    // The secret range cut to this piece and counted from its start. For a secret at 8 to 16 and a
    // first piece of 10 bytes it is 8 to 10; in the next piece it is 0 to 6.
    const uint32_t hf = std::clamp(secretFrom, done, done + n) - done;
    const uint32_t ht = std::clamp(secretTo, done, done + n) - done;
    // Also noted relative to the buffer, because flushRaw dumps the same bytes again from there.
    commNoteSecret(at, hf, ht, cv->secretFrom, cv->secretTo);
    sessTraceMsg(TF_COMM, MSG_20164_CPICWRITE, static_cast<int>(n), static_cast<int>(len - done - n));
    commDumpData(MSG_20165_DATA_BUFFERED_FOR_SENDING, nullptr, cv->sendPos, n, hf, ht);
    cv->sendPos += n;
    done += n;
  }
  return 0;
}

int CpicFlush(CommObj *c) {
  Scope sc("CpicFlush");
  const int rc = flushRaw(c);
  return rc == 0 ? 0 : cpicMapRc(rc);
}

int CpicRead(CommObj *c, uint8_t *buf, uint32_t len) {
  Scope sc("CpicRead");
  CpicConversation *cv = cpicConv(c);
  if (!cv->active || !cv->buffer) return RC_CPIC_NOT_ACTIVE;
  // The partner cannot answer a request that still lies here, and the receive below would
  // overwrite it in the shared buffer.
  if (buffered(cv) != 0) {
    const int rc = flushRaw(c);
    if (rc != 0) return cpicMapRc(rc);
  }
  sessTraceMsg(TF_COMM, MSG_20297_CPICREAD, static_cast<int>(len));
  uint32_t done = 0;
  while (done < len) {
    const uint32_t wanted = len - done;
    // Enough is left from an earlier receive, so the library is not called.
    if (cv->available >= wanted) {
      sessTraceMsg(TF_COMM, MSG_20295_CPICREAD, static_cast<int>(cv->available));
      std::memcpy(buf + done, cv->recvPos, wanted);
      cv->recvPos += wanted;
      cv->available -= wanted;
      done = len;
      break;
    }
    // Takes what is left, possibly nothing, and then refills the buffer from its start.
    std::memcpy(buf + done, cv->recvPos, cv->available);
    done += cv->available;
    cv->available = 0;
    cv->recvPos = cv->buffer;
    // With a 100-byte buffer and 30 bytes still missing, reading ahead asks for 100 and may leave
    // 70 for the next read; otherwise exactly 30 are asked for.
    CM_INT32 ask = static_cast<CM_INT32>(cv->fill ? cv->bufSize : std::min(len - done, cv->bufSize));
    sessTraceMsg(TF_COMM, MSG_20280_CPICREAD, ask);
    CM_INT32 got = 0, rts = 0, rc = kUnset;
    gApi.cmrcv(cv->convId, cv->buffer, &ask, &cv->dataReceived, &got, &cv->statusReceived, &rts, &rc);
    psConvWait(cv, rc);
    // CM_DEALLOCATED_NORMAL can come with the partner's last data, so it is not treated as a
    // failure yet.
    if (rc != CM_OK && rc != CM_DEALLOCATED_NORMAL) {
      sessLogMsg(TF_COMM, MSG_20166_RECEIVING_INTO_BYTE_CONVERSATION, static_cast<int>(cv->bufSize), cpicRcText(rc), rc);
      cv->active = 0;
      return cpicMapRc(rc);
    }
    // Holds the reported length between 0 and what was asked, so the copies never run past the
    // buffer.
    cv->available = static_cast<uint32_t>(std::clamp<CM_INT32>(got, 0, ask));
    sessTraceMsg(TF_COMM, MSG_20167_CPICREAD, got, ask, cv->statusReceived);
    // If the last data covers the request, the loop hands it out and the read succeeds; only a
    // shortfall is reported as the end of the conversation.
    if (rc == CM_DEALLOCATED_NORMAL && cv->available < len - done) {
      // The partner ended the conversation before the rest came.
      std::memcpy(buf + done, cv->recvPos, cv->available);
      cv->available = 0;
      cv->active = 0;
      return cpicMapRc(rc);
    }
  }
  commDumpData(MSG_20168_DATA_HANDED_OUT_BYTES, nullptr, buf, len);
  return 0;
}

int CpicClose(CommObj *c) {
  Scope sc("CpicClose");
  CpicConversation *cv = cpicConv(c);
  // Never started or already terminated: there is no library to call.
  if (!gStarted) return 0;
  if (!cv->allocated) {
    sessTraceMsg(TF_COMM, MSG_20291_CPICCLOSE);
    return RC_CPIC_NOT_ALLOCATED;
  }
  CM_INT32 rc = CM_OK;
  if (cv->buffer && cv->active) {
    if (buffered(cv) != 0) {
      sessTraceMsg(TF_COMM, MSG_20292_CPICCLOSE);
      // The buffered data and the deallocation go out in a single send, so dealloc is not called
      // on this path.
      issueSendType(cv, CM_SEND_AND_DEALLOCATE);
      rc = flushRaw(c);
    } else {
      sessTraceMsg(TF_COMM, MSG_20294_CPICCLOSE);
      // Nothing is left to send. The abend type may be used whoever has the turn, while the flush
      // type set in psConvInit needs the send state.
      rc = setNumber(gApi.cmsdt, cv, CM_DEALLOCATE_ABEND);
      if (rc != CM_OK) sessTraceMsg(TF_COMM, MSG_20176_CPICCLOSE, cpicRcText(rc));
      rc = dealloc(cv);
    }
  } else {
    sessTraceMsg(TF_COMM, MSG_20293_CPICCLOSE);
    rc = dealloc(cv);
  }
  // A failure is only traced: the buffer and the event are released below in any case, and the
  // close answers 0.
  if (rc != CM_OK) {
    cv->active = 0;
    sessTraceMsg(TF_COMM, MSG_20177_ENDING_CONVERSATION_FAILED, cpicConvIdText(cv), cpicRcText(rc), rc);
  }
  freeBuffer(cv);
  cv->allocated = 0;
  psConvFreeEvent(cv);
  return 0;
}

int CpicAbort(CommObj *c) {
  Scope sc("CpicAbort");
  CpicConversation *cv = cpicConv(c);
  if (cv->allocated) {
    setNumber(gApi.cmsdt, cv, CM_DEALLOCATE_ABEND);
    dealloc(cv);
    // Keeps a later CpicClose from deallocating again; it then answers RC_CPIC_NOT_ALLOCATED.
    cv->allocated = 0;
  }
  psConvFreeEvent(cv);
  return 0;
}

int CpicTerm(CommObj *) {
  Scope sc("CpicTerm");
  // Unloads for the whole process, so conversations of other comm objects lose their entry points
  // as well.
  psCpicUnload();
  gStarted = 0;
  return 0;
}

// ---- option block

void fillCpicBlock(uint8_t *block, const OptionValues *o) {
  using namespace cpicblk;
  // The zeros supply the terminators, since put copies text without one and at most one byte less
  // than the field's width.
  std::memset(block, 0, kCommOptBlockSize);
  auto put = [block](size_t off, const char *text, size_t most) {
    std::memcpy(block + off, text, strnlen(text, most));
  };
  put(kSymDest, o->sym_dest_name, 8);
  put(kPartnerLu, o->partner_LU_name, 17);
  put(kTpName, o->TP_name, 64);
  put(kModeName, o->modeName, 8);
  const uint32_t size = static_cast<uint32_t>(o->dCPICBufSize);
  // Copied bytewise, so the offset need not be aligned for a 32-bit value.
  std::memcpy(block + kBufferSize, &size, 4);
}

void setCommInfoCpic(CommObj *c, const uint8_t *block) {
  // The block may already be the object's own; memcpy must not be given overlapping areas.
  if (block != c->methodOpts) std::memcpy(c->methodOpts, block, kCommOptBlockSize);
}

static bool cpicItemField(int item, size_t &off, size_t &width) {
  using namespace cpicblk;
  switch (item) {
  // Widths count the terminator, so 9 stands for 8 characters. off and width are set only when the
  // result is true.
  case CPICITEM_SYMDEST: off = kSymDest, width = 9; return true;
  case CPICITEM_PARTNERLU: off = kPartnerLu, width = 18; return true;
  case CPICITEM_TPNAME: off = kTpName, width = 65; return true;
  case CPICITEM_MODENAME: off = kModeName, width = 9; return true;
  case CPICITEM_BUFFERSIZE: off = kBufferSize, width = 4; return true;
  default: return false;
  }
}

int commCpicSetItem(CommObj *c, int item, const void *value) {
  size_t off, width;
  if (!cpicItemField(item, off, width) || !value) return 0;
  // Copies the full field width whatever the length of the text, so value must point to that many
  // readable bytes, 65 for the TP name.
  std::memcpy(c->methodOpts + off, value, width);
  if (item != CPICITEM_BUFFERSIZE) c->methodOpts[off + width - 1] = 0; // texts stay terminated
  return 1;
}

int commCpicGetItem(CommObj *c, int item, void *out) {
  size_t off, width;
  if (!cpicItemField(item, off, width) || !out) return 0;
  // out needs room for the whole field, terminator included: 18 bytes for the partner LU name, 4
  // for the buffer size.
  std::memcpy(out, c->methodOpts + off, width);
  return 1;
}
