// The named-pipe method (commnp.h) over CreateFileA, ReadFile and WriteFile.

#include "commnp.h"

#include "commdump.h"
#include "procopts.h"
#include "sesslog.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winbase.h"
#include "winerr.h"
#include "winfile.h"
#include "winhandle.h"
#include "winpipe.h"
#include "winproc.h"

#include <algorithm>
#include <cstring>

// Carries a byte stream over a client-side named pipe, with all state kept in the comm object's
// connection area. NpMethodOpen takes the send buffer and has NpOpen connect; the reads, writes
// and flushes then use that handle with blocking calls until NpClose drops both. Writes skip the
// send buffer and leave it marked empty, so the flush steps in the read and close paths act only
// when sendPos has moved past sendBuf. The option block holds just the pipe name, which must be in
// place before the open.
NpConnection *npConn(CommObj *c) { return reinterpret_cast<NpConnection *>(c->connArea); }

namespace {

const char *pipeName(CommObj *c) { return reinterpret_cast<const char *>(c->methodOpts); }

// Both values count as no pipe: null is what a zeroed connection area and NpCloseHandle leave,
// INVALID_HANDLE_VALUE is what CreateFileA gives on failure.
bool hasPipe(const NpConnection *np) { return np->pipe != nullptr && np->pipe != INVALID_HANDLE_VALUE; }

void invalidHandleLines(DWORD err, const char *name) {
  sessLogf(TF_COMM,
           "NpOpen: Named pipe error connecting to server INVALID HANDLE.\nNpOpen: call failed with return code:%d "
           "pipe name %s\n",
           static_cast<int>(err), name);
}

HANDLE openPipe(const char *name) {
  // Share mode 0 and no overlapped flag: the handle is synchronous, which is why ReadFile and
  // WriteFile may be called with a null OVERLAPPED and block until they finish.
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

int NpInit(CommObj *) { return 0; }

void fillNpSlots(CommMethodSlots &s) {
  // Slots not set here keep their value; emptied by commFillFuncs, they give the dispatch
  // defaults, such as 0 for commAbort and -1 for commReadRaw.
  s.init = NpInit;
  s.open = NpMethodOpen;
  s.read = NpMethodRead;
  s.write = NpMethodWrite;
  s.flush = NpMethodFlush;
  s.close = NpClose;
  s.term = NpInit; // nothing process-wide to undo
  s.applyInfo = setCommInfoNp;
  s.setItem = commNpSetItem;
  s.getItem = commNpGetItem;
}

int NpOpen(const char *name, CommObj *c) {
  NpConnection *np = npConn(c);
  HANDLE h = openPipe(name);
  if (h != INVALID_HANDLE_VALUE) {
    np->pipe = h;
    sessTracef(TF_COMM, "NpOpen : Named Pipe %s successfully open\n", name);
    return 0;
  }
  // Read before any other call, since logging or a further Win32 call could replace the error
  // code.
  DWORD err = GetLastError();
  if (err != ERROR_PIPE_BUSY) {
    invalidHandleLines(err, name);
    return RC_NP_FAILURE;
  }
  // Every instance is busy: one wait, bounded, for a free one.
  Sleep(kNpBusyPauseMs);
  // With the pause before it, a busy server can hold the caller for about 50.5 seconds (500 ms
  // plus 50000 ms).
  if (!WaitNamedPipeA(name, kNpBusyWaitMs)) {
    sessLogf(TF_COMM,
             "NpOpen: Named pipe error connecting to server WaitOnPipe failed.\nNpOpen: call failed with return "
             "code:%d pipe name %s\n",
             static_cast<int>(GetLastError()), name);
    return RC_NP_FAILURE;
  }
  // The wait reserves nothing: another client may take the free instance first, so this second
  // open can fail too and is not tried again.
  h = openPipe(name);
  if (h == INVALID_HANDLE_VALUE) {
    invalidHandleLines(GetLastError(), name);
    return RC_NP_FAILURE;
  }
  np->pipe = h;
  sessTracef(TF_COMM, "NpOpen : Named Pipe %s successfully open after wait.\n", name);
  return 0;
}

int NpMethodOpen(CommObj *c) {
  NpConnection *np = npConn(c);
  np->sendBuf = static_cast<uint8_t *>(vdmemAlloc(kNpSendBufferSize, __FILE__, __LINE__));
  if (!np->sendBuf) {
    sessLogf(TF_COMM, "NpOpen: Insufficient memory for send buffer.\n");
    return RC_NO_MEMORY;
  }
  np->sendPos = np->sendBuf;
  const char *name = pipeName(c);
  if (NpOpen(name, c) != 0) {
    // Undoes the allocation so that a failed open leaves no buffer; the null pointers also keep a
    // later flush or close from touching freed memory.
    vdmemFree(np->sendBuf, __FILE__, __LINE__);
    np->sendBuf = np->sendPos = nullptr;
    return RC_NP_FAILURE;
  }
  sessLogf(TF_COMM, "NpOpen: Named Pipe %s successfully open\n", name);
  return 0;
}

int NpRead(CommObj *c, uint8_t *buf, uint32_t len) {
  NpConnection *np = npConn(c);
  uint32_t done = 0;
  // A pipe may deliver less than asked, so the loop goes on from where the last piece ended: for
  // len 10 and pieces of 4 and 6 bytes, done runs 0, 4, 10. A len of 0 succeeds without touching
  // the pipe.
  while (done < len) {
    sessTracef(TF_COMM, "NpRead: issuing read for %d bytes.\n", static_cast<int>(len));
    DWORD got = 0;
    if (!ReadFile(np->pipe, buf + done, len - done, &got, nullptr)) {
      // A message longer than the count asked for: the bytes so far count
      // and the rest comes with the next read.
      const DWORD err = GetLastError();
      if (err != ERROR_MORE_DATA) {
        sessLogf(TF_COMM, "NpRead: Error reading data, rc=%d\n", static_cast<int>(err));
        return RC_NP_FAILURE;
      }
    }
    // Without this exit a read that succeeds with no bytes would leave done unchanged and the loop
    // would not end.
    if (got == 0) {
      sessTracef(TF_COMM, "NpRead: Zero byte buffer read.\n");
      return RC_NP_FAILURE;
    }
    sessTracef(TF_COMM, "NpRead: %d bytes read of %d requested.\n", static_cast<int>(got), static_cast<int>(len));
    commDumpData(0, "NpRead: data:", buf + done, got);
    done += got;
  }
  return 0;
}

int NpMethodRead(CommObj *c, uint8_t *buf, uint32_t len) {
  NpConnection *np = npConn(c);
  // Waiting bytes go out first, because the peer may need them before it can answer; if they
  // cannot be sent, nothing is read.
  if (np->sendBuf && np->sendPos != np->sendBuf && NpMethodFlush(c) != 0) return RC_NP_FAILURE;
  if (!hasPipe(np) || NpRead(c, buf, len) != 0) {
    sessTracef(TF_COMM, "NpRead: Error - 0 bytes read/n");
    return RC_NP_FAILURE;
  }
  return 0;
}

int NpWrite(CommObj *c, const uint8_t *buf, uint32_t len) {
  NpConnection *np = npConn(c);
  // Comes before the pipe check, so an empty write succeeds even when no pipe is open.
  if (len == 0) {
    np->sendPos = np->sendBuf;
    return 0;
  }
  if (!hasPipe(np)) return RC_NP_FAILURE;
  // The secret part of this write (a clear-text password), as offsets into buf.
  const uint32_t secretFrom = std::min(c->dumpSecretOff, len);
  // Both ends are cut to len; with no secret marked they are equal and the hidden range is empty.
  const uint32_t secretTo = std::min(c->dumpSecretOff + c->dumpSecretLen, len);
  uint32_t done = 0;
  while (done < len) {
    const uint32_t ask = std::min(len - done, kNpSendBufferSize);
    DWORD put = 0;
    if (!WriteFile(np->pipe, buf + done, ask, &put, nullptr)) {
      sessLogf(TF_COMM, "NpWrite: Error %d writing to named pipe\n", static_cast<int>(GetLastError()));
      return RC_NP_FAILURE;
    }
    sessTracef(TF_COMM, "NpWrite: %u bytes written of %u requested.\n", static_cast<unsigned>(put), len - done);
    // Turns the secret range into offsets within this piece. For 20000 bytes with a secret at 8190
    // to 8200, written in full pieces, the first hides 8190 to 8192, the second 0 to 8, and the
    // third has an empty range.
    const uint32_t hf = std::clamp(secretFrom, done, done + put) - done;
    const uint32_t ht = std::clamp(secretTo, done, done + put) - done;
    commDumpData(0, "NpWrite: data:", buf + done, put, hf, ht);
    done += put;
  }
  np->sendPos = np->sendBuf;
  return 0;
}

int NpMethodWrite(CommObj *c, const uint8_t *buf, uint32_t len) { return NpWrite(c, buf, len); }

// Leaves sendPos alone; NpMethodFlush moves it back after success, so after a failure the bytes
// still count as waiting and the next read or flush tries them again.
int NpFlush(CommObj *c) {
  NpConnection *np = npConn(c);
  const DWORD waiting = static_cast<DWORD>(np->sendPos - np->sendBuf);
  if (waiting == 0) return 0; // nothing to send is not worth stopping the program for
  DWORD put = 0;
  if (!WriteFile(np->pipe, np->sendBuf, waiting, &put, nullptr)) {
    sessLogf(TF_COMM, "NpFlush(): Error %d sending data on Pipe\n", static_cast<int>(GetLastError()));
    return RC_NP_FAILURE;
  }
  sessTracef(TF_COMM, "NpFlush(): %d bytes written.\n", static_cast<int>(put));
  commDumpData(0, "NpFlush: data:", np->sendBuf, put);
  return 0;
}

int NpMethodFlush(CommObj *c) {
  NpConnection *np = npConn(c);
  if (np->sendBuf && np->sendPos != np->sendBuf) {
    if (NpFlush(c) != 0) return RC_NP_FAILURE;
  }
  np->sendPos = np->sendBuf;
  return 0;
}

void NpCloseHandle(CommObj *c) {
  NpConnection *np = npConn(c);
  if (hasPipe(np)) CloseHandle(np->pipe);
  // Cleared even when nothing was open, so a second close cannot close the same handle value
  // twice.
  np->pipe = nullptr;
}

int NpClose(CommObj *c) {
  NpConnection *np = npConn(c);
  // Closing goes on whatever the last flush answers; the session flushes
  // and checks every verb before it closes.
  if (np->sendBuf && np->sendPos != np->sendBuf) static_cast<void>(NpFlush(c));
  NpCloseHandle(c);
  if (np->sendBuf) vdmemFree(np->sendBuf, __FILE__, __LINE__);
  np->sendBuf = np->sendPos = nullptr;
  sessTracef(TF_COMM, "NpClose: Np session closed.\n");
  return 0;
}

// ---- option block

void fillNpBlock(uint8_t *block, const OptionValues *o) {
  std::memset(block, 0, kCommOptBlockSize);
  // At most 63 characters are copied into the zeroed block, so byte 63 stays the terminator; a
  // 70-character name loses its last 7.
  std::memcpy(block, o->pipeName, strnlen(o->pipeName, kNpNameField - 1));
}

void setCommInfoNp(CommObj *c, const uint8_t *block) {
  if (block != c->methodOpts) std::memcpy(c->methodOpts, block, kCommOptBlockSize);
}

int commNpSetItem(CommObj *c, int item, const void *value) {
  if (item != 0 || !value) return 0;
  // Clears the whole field first, or a shorter name would leave the tail of a longer one behind
  // it.
  std::memset(c->methodOpts, 0, kNpNameField);
  std::memcpy(c->methodOpts, value, strnlen(static_cast<const char *>(value), kNpNameField - 1));
  return 1;
}

int commNpGetItem(CommObj *c, int item, void *out) {
  if (item != 0 || !out) return 0;
  // Copies the full 64 bytes whatever the name's length, so out must have room for all of them.
  std::memcpy(out, c->methodOpts, kNpNameField);
  return 1;
}
