// The NetBIOS method (commnb.h) over the platform's Netbios call.

#include "commnb.h"

#include "commdump.h"
#include "procopts.h"
#include "pshooks.h"
#include "sesslog.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winbase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Carries the byte stream of a comm object over one NetBIOS session, reached through the method
// slots. Opening resets the adapter, registers a local name, takes a buffer and calls the server.
// The NCB made there is kept until close, because the session number, adapter and name left in it
// serve the later commands. Writes collect in the buffer and go out on a flush, and reads are
// served from the same buffer, so a read sends waiting bytes before it receives. The connection
// state gates the transfers and the close. Settings live in the option block and take effect at
// the next open.
NetbiosConnection *nbConn(CommObj *c) { return reinterpret_cast<NetbiosConnection *>(c->connArea); }

namespace {

// Each try may itself last up to kNbCommandWaitMs in waitDone, so the longest wait of one transfer
// is about 19 times that.
constexpr int kSendReceiveTries = 19;

// Points into the option block without copying, so the text changes when the block does. It relies
// on the field being terminated, which the fill and set functions ensure by leaving its last byte
// zero.
const char *optText(const CommObj *c, size_t off) { return reinterpret_cast<const char *>(c->methodOpts + off); }

// A 16-byte name field as a terminated text.
struct FieldText {
  // A name field may use all 16 bytes with no terminator, so the copy has a 17th byte for one.
  explicit FieldText(const UCHAR *f) {
    std::memcpy(text, f, NCBNAMSZ);
    text[NCBNAMSZ] = 0;
  }
  char text[NCBNAMSZ + 1];
};

// Called after a command has finished, when the return code, session number and length hold its
// results. The early return spares the name copies when tracing is off.
void nbTraceNcb(const NCB *n) {
  if (!sessTraceOn(TF_COMM)) return;
  sessTraceMsg(TF_COMM, MSG_20669_NCB_COMMAND, static_cast<int>(n->ncb_command));
  sessTraceMsg(TF_COMM, MSG_20670_NCB_RETURN_CODE, static_cast<int>(n->ncb_retcode));
  sessTraceMsg(TF_COMM, MSG_20671_NCB_SESSION_NUMBER, static_cast<int>(n->ncb_lsn));
  sessTraceMsg(TF_COMM, MSG_20672_NCB_NAME_NUMBER, static_cast<int>(n->ncb_num));
  sessTraceMsg(TF_COMM, MSG_20673_NCB_LENGTH, static_cast<int>(n->ncb_length));
  const FieldText call(n->ncb_callname), name(n->ncb_name);
  sessTraceMsg(TF_COMM, MSG_20674_NCB_CALL_NAME, static_cast<const char *>(call.text));
  sessTraceMsg(TF_COMM, MSG_20675_NCB_NAME, static_cast<const char *>(name.text));
  sessTraceMsg(TF_COMM, MSG_20676_NCB_RECEIVE_TIMEOUT, static_cast<int>(n->ncb_rto));
  sessTraceMsg(TF_COMM, MSG_20677_NCB_SEND_TIMEOUT, static_cast<int>(n->ncb_sto));
  sessTraceMsg(TF_COMM, MSG_20678_NCB_ADAPTER, static_cast<int>(n->ncb_lana_num));
  sessTraceMsg(TF_COMM, MSG_20679_NCB_COMPLETION_CODE, static_cast<int>(n->ncb_cmd_cplt));
}

// Waits for a command's completion, polling at 1 ms with the front end's
// yield in between; a command still pending after kNbCommandWaitMs counts
// as timed out.
void waitDone(NCB *ncb) {
  // On a timeout the code goes into both NCB fields: ncb_retcode is what osNetbios returns, so
  // nbTransfer sees the same NRC_CMDTMO as for a timeout reported by the driver, and tries again.
  const uint64_t start = platElapsedMs();
  while (ncb->ncb_cmd_cplt == NRC_PENDING) {
    if (platElapsedMs() - start >= kNbCommandWaitMs) {
      ncb->ncb_retcode = ncb->ncb_cmd_cplt = NRC_CMDTMO;
      break;
    }
    psYield();
    Sleep(1);
  }
}

// Expects a cleared NCB. The adapter number set here stays in the NCB and directs the commands
// that follow, which do not set it again.
int nbAddName(NCB *ncb, int adapter, const char *name) {
  ncb->ncb_command = NCBADDNAME;
  ncb->ncb_lana_num = static_cast<UCHAR>(adapter);
  nbCopyName(ncb->ncb_name, name);
  const int rc = osNetbios(ncb);
  sessTraceMsg(TF_COMM, MSG_20663_NBADDNAME, rc);
  return rc;
}

// The local name must be the one nbAddName registered; both go through nbCopyName, so they are cut
// and padded alike. On success the driver leaves the session number in the NCB, where send,
// receive and hang-up find it, so the NCB must not be cleared while the session lives.
int nbCall(NCB *ncb, const char *server, const char *local, int timeoutSec) {
  ncb->ncb_command = NCBCALL;
  nbCopyName(ncb->ncb_callname, server);
  nbCopyName(ncb->ncb_name, local);
  // The NCB holds timeouts as half seconds in one byte: 30 seconds becomes 60, while 200 seconds
  // would be 400 and is held at 255, or 127.5 seconds. Zero means no timeout.
  const int halves = std::clamp(timeoutSec * 2, 0, 255);
  ncb->ncb_rto = ncb->ncb_sto = static_cast<UCHAR>(halves);
  return osNetbios(ncb);
}

// Send or receive, repeated while it times out, at most 19 times in all.
int nbTransfer(NCB *ncb, UCHAR cmd, uint8_t *buf, uint32_t len, int msgNo) {
  // Starting from the timeout code makes the first pass run; any other result, success included,
  // ends the loop.
  int rc = NRC_CMDTMO;
  for (int i = 0; i < kSendReceiveTries && rc == NRC_CMDTMO; ++i) {
    ncb->ncb_command = cmd;
    ncb->ncb_buffer = buf;
    // Set again on every pass because a receive replaces the length with the count received. The
    // cast loses nothing, as NetbiosOpen holds the buffer to 65535 bytes.
    ncb->ncb_length = static_cast<WORD>(len);
    rc = osNetbios(ncb);
    if (rc != 0) {
      sessTraceMsg(TF_COMM, msgNo, rc);
      if (rc != NRC_CMDTMO && !(cmd == NCBRECV && rc == NRC_INCOMP)) nbTraceNcb(ncb);
    }
  }
  // An incomplete receive means the message was longer than the buffer. The buffer is then full of
  // good data and the next receive brings the rest, so it counts as success.
  return cmd == NCBRECV && rc == NRC_INCOMP ? 0 : rc;
}

// Ends the session whose number is in the NCB. It should come before nbDeleteName, since a name
// with active sessions is not simply removed.
int nbHangUp(NCB *ncb) {
  ncb->ncb_command = NCBHANGUP;
  const int rc = osNetbios(ncb);
  sessTraceMsg(TF_COMM, MSG_20667_NBHANGUP, rc);
  return rc;
}

// Uses the name and adapter still in the NCB, so it has to run before freeAll releases it.
int nbDeleteName(NCB *ncb) {
  ncb->ncb_command = NCBDELNAME;
  const int rc = osNetbios(ncb);
  sessTraceMsg(TF_COMM, MSG_20668_NBDELETENAME, rc);
  return rc;
}

// Accepts a connection that is only partly set up, and clears the pointers so that a second call
// frees nothing. It neither ends the session nor removes the name, and leaves the state to the
// caller.
void freeAll(NetbiosConnection *nb) {
  if (nb->buffer) vdmemFree(nb->buffer, __FILE__, __LINE__);
  if (nb->ncb) vdmemFree(nb->ncb, __FILE__, __LINE__);
  nb->buffer = nb->sendPos = nb->readPos = nullptr;
  nb->ncb = nullptr;
  nb->available = 0;
  nb->secretFrom = nb->secretTo = 0;
}

bool notConnected(const NetbiosConnection *nb) {
  if (nb->state == NB_CONNECTED) return false;
  sessTraceMsg(TF_COMM, MSG_20680_NETBIOS);
  return true;
}

// Tells a name clash, where another name may succeed, from other failures. 0x19 is the name
// conflict code in nbRcText.
bool nameTaken(int rc) { return rc == NRC_DUPNAME || rc == NRC_INUSE || rc == 0x19 || rc == NRC_LOCAL; }

} // namespace

void nbClearNcb(NCB *ncb) { std::memset(ncb, 0, sizeof *ncb); }

// NetBIOS compares all 16 bytes of a name, so the zero padding is part of it. At most 15
// characters survive: a 20-character name keeps its first 15 and the last byte is zero.
void nbCopyName(UCHAR *field, const char *name) {
  std::memset(field, 0, NCBNAMSZ);
  std::memcpy(field, name, strnlen(name, NCBNAMSZ));
  field[NCBNAMSZ - 1] = 0;
}

// Meant for codes other than zero, since success would also map to RC_NB_FAILURE. An abnormally
// ended session is reported like a timeout.
int nbMapRc(int rc) { return rc == NRC_CMDTMO || rc == NRC_SABORT ? RC_NB_TIMEOUT : RC_NB_FAILURE; }

// Returns string literals, never null, so callers can log the result directly and must not free
// it.
const char *nbRcText(int rc) {
  switch (rc) {
  case 0x00: return "The operation succeeded.";
  case 0x01: return "An illegal buffer length was supplied.";
  case 0x03: return "An illegal command was supplied.";
  case 0x05: return "The command was timed out.";
  case 0x06: return "The message was incomplete. The application is to issue another command.";
  case 0x07: return "The buffer address was illegal.";
  case 0x08: return "The session number was out of range.";
  case 0x09: return "No resource was available.";
  case 0x0A: return "The session was closed.";
  case 0x0B: return "The command was canceled.";
  case 0x0D: return "A duplicate name existed in the local name table.";
  case 0x0E: return "The name table was full.";
  case 0x0F: return "The command finished; the name has active sessions and is no longer registered.";
  case 0x11: return "The local session table was full.";
  case 0x12: return "The remote session table was full. The request to open a session was rejected.";
  case 0x13: return "An illegal name number was specified.";
  case 0x14: return "The system did not find the name that was called.";
  case 0x15: return "Wildcards are not permitted in the ncb_name member.";
  case 0x16: return "The name was already in use on the remote adapter.";
  case 0x17: return "The name was deleted.";
  case 0x18: return "The session ended abnormally.";
  case 0x19: return "A name conflict was detected.";
  case 0x21: return "The interface was busy.";
  case 0x22: return "Too many commands were outstanding; the application can retry the command later.";
  case 0x23: return "The ncb_lana_num member did not specify a valid network number.";
  case 0x24: return "The command finished while a cancel operation was occurring.";
  case 0x26: return "The NCBCANCEL command was not valid; the command was not canceled.";
  case 0x30: return "The name was defined by another local process.";
  case 0x34: return "The environment was not defined. A reset command must be issued.";
  case 0x35: return "Operating system resources were exhausted. The application can retry the command later.";
  case 0x36: return "The maximum number of applications was exceeded.";
  case 0x37: return "No service access points (SAPs) were available for NetBIOS.";
  case 0x38: return "The requested resources were not available.";
  case 0x39: return "The NCB address was not valid.\n";
  case 0x3B: return "The NCB DDID was invalid.";
  case 0x3C: return "The attempt to lock the user area failed.";
  case 0x3F:
    return "An error occurred during an open operation being performed by the device driver. This return code is not "
           "part of the NEB NetBIOS 3.0 specification.";
  case 0x40: return "A system error occurred.";
  case 0xFF: return "An asynchronous operation is not yet finished.";
  default: return "Unknown netbios error.";
  }
}

// Runs one command to its end and returns its code. The caller fills in the NCB first and must
// keep it in place until the return, because the driver writes its results there.
int osNetbios(NCB *ncb) {
  sessTracef(TF_COMM, "osNetbios(): Issuing netbios command 0x%04x ...\n", ncb->ncb_command);
  // The flag makes Netbios return at once, so waitDone can yield to the front end meanwhile. A
  // call command, 0x10, is issued as 0x90; the flag is removed afterwards so that traces show the
  // plain command.
  ncb->ncb_command |= ASYNCH;
  Netbios(ncb);
  waitDone(ncb);
  ncb->ncb_command &= static_cast<UCHAR>(~ASYNCH);
  const int rc = ncb->ncb_retcode;
  sessTracef(TF_COMM, "osNetbios(): netbios command completed, rc=%d\n", rc);
  if (rc != 0 && sessTraceOn(TF_COMM)) sessLogf(TF_COMM, "osNetbios(): netbios command failed, %s\n", nbRcText(rc));
  return rc;
}

// Issued without ASYNCH, so Netbios returns only when the reset is done and the NCB can live on
// the stack.
int osNetbiosReset(int adapter) {
  NCB ncb;
  nbClearNcb(&ncb);
  ncb.ncb_command = NCBRESET;
  // With a session number of zero the reset drops the names and sessions this process holds on the
  // adapter and sets new limits, so it must come before the name is added.
  ncb.ncb_lsn = 0;
  ncb.ncb_lana_num = static_cast<UCHAR>(adapter);
  // One session and one name: the lock switch of these programs is always set.
  ncb.ncb_callname[0] = 1;
  ncb.ncb_callname[2] = 1;
  ncb.ncb_callname[3] = 1;
  sessTracef(TF_COMM, "osNetbios(): Issuing netbios command 0x%04x ...\n", 50);
  Netbios(&ncb);
  waitDone(&ncb);
  const int rc = ncb.ncb_retcode;
  sessTracef(TF_COMM, "osNetbios(): netbios command completed, rc=%d\n", rc);
  // An illegal command answer gets no error text here, though it is still returned and
  // nbResetAdapter treats it as a failure.
  if (rc != 0 && rc != NRC_ILLCMD && sessTraceOn(TF_COMM))
    sessLogf(TF_COMM, "osNetbios(): netbios command failed, %s\n", nbRcText(rc));
  sessTraceMsg(TF_COMM, MSG_20681_OSNETBIOSRESET, adapter, 1, 1);
  if (rc != 0) sessTraceMsg(TF_COMM, MSG_20683_OSNETBIOSRESET, rc);
  nbTraceNcb(&ncb);
  return rc;
}

int nbResetAdapter(int adapter) {
  sessTraceMsg(TF_COMM, MSG_20643_NBRESETADAPTER, adapter);
  const int rc = osNetbiosReset(adapter);
  if (rc == 0) return 0;
  sessLogMsg(TF_COMM, MSG_20644_NETBIOS_COULD_NOT_RESET, adapter, rc);
  return RC_NB_NO_SESSION;
}

void fillNbSlots(CommMethodSlots &s) {
  s.init = NetbiosInit;
  s.open = NetbiosOpen;
  s.read = NetbiosRead;
  s.write = NetbiosWrite;
  s.flush = NetbiosFlush;
  s.close = NetbiosClose;
  s.term = NetbiosTerm;
  s.applyInfo = setCommInfoNb;
  s.setItem = commNbSetItem;
  s.getItem = commNbGetItem;
}

// Only sets the state and traces the names; the adapter is not touched until NetbiosOpen.
int NetbiosInit(CommObj *c) {
  NetbiosConnection *nb = nbConn(c);
  nb->state = NB_INITIALISING;
  sessTraceMsg(TF_COMM, MSG_20640_NETBIOSINIT, optText(c, nbblk::kLocalName), optText(c, nbblk::kServerName));
  sessTraceMsg(TF_COMM, MSG_20642_OSNETBIOSINIT);
  nb->state = NB_READY;
  return 0;
}

// Has nothing to release, because NetbiosClose gives back the name, the NCB and the buffer.
int NetbiosTerm(CommObj *) {
  sessTraceMsg(TF_COMM, MSG_20661_OSNETBIOSTERM);
  return 0;
}

// Each failure undoes the steps before it, in reverse: a registered name is deleted while the NCB
// still exists, then the memory is freed. The state becomes NB_CONNECTED only after the call
// succeeds, so a failed open can be tried again.
int NetbiosOpen(CommObj *c) {
  NetbiosConnection *nb = nbConn(c);
  // The comm object a session loads the method into may not be the one its
  // init ran on (init runs once per process): a state that is not set up
  // yet is made ready here.
  if (nb->state != NB_READY && nb->state != NB_CONNECTED) nb->state = NB_READY;
  // Must precede the reset, which would end the running session.
  if (nb->state == NB_CONNECTED) return 0;
  const int adapter = static_cast<int>(commOptU32(c, nbblk::kAdapter));
  if (nbResetAdapter(adapter) != 0) return RC_NB_NO_SESSION;
  nb->ncb = static_cast<NCB *>(vdmemAlloc(sizeof(NCB), __FILE__, __LINE__));
  if (!nb->ncb) {
    sessLogMsg(TF_COMM, MSG_20645_NETBIOSOPEN);
    return RC_NO_MEMORY;
  }
  // The zeroed array keeps base terminated even when all 16 characters are copied. The copy into
  // name reads 17 bytes from it, so kNameField may not be smaller than that.
  char base[nbblk::kNameField] = {};
  std::memcpy(base, optText(c, nbblk::kLocalName), strnlen(optText(c, nbblk::kLocalName), 16));
  char name[NCBNAMSZ + 1];
  std::memcpy(name, base, sizeof name);
  nbClearNcb(nb->ncb);
  int rc = nbAddName(nb->ncb, adapter, name);
  if (nameTaken(rc)) {
    // The name is taken: numbered names, the first 14 characters and a
    // counter, up to the last number.
    for (int n = 0; n <= kNbLastNameNumber && nameTaken(rc); ++n) {
      // A base of HOST gives HOST0, then HOST1, and so on until a name is accepted or another kind
      // of error stops the loop.
      char numbered[32];
      std::snprintf(numbered, sizeof numbered, "%.14s%d", base, n);
      std::snprintf(name, sizeof name, "%.16s", numbered); // cut to the 16-byte field
      // Clears what the refused command left behind before the NCB is used again.
      nbClearNcb(nb->ncb);
      rc = nbAddName(nb->ncb, adapter, name);
    }
    if (nameTaken(rc)) {
      freeAll(nb);
      sessLogMsg(TF_COMM, MSG_20646_NETBIOS_COULD_NOT_ADD, static_cast<const char *>(name), rc);
      return RC_NB_NAME;
    }
  }
  if (rc != 0) {
    freeAll(nb);
    sessLogMsg(TF_COMM, MSG_20646_NETBIOS_COULD_NOT_ADD, static_cast<const char *>(name), rc);
    return rc == NRC_NAMTFUL || rc == NRC_NOCALL ? RC_NB_NAME : RC_NB_NO_SESSION;
  }
  uint32_t size = commOptU32(c, nbblk::kBufferSize);
  // The NCB length field has 16 bits, so 100000 becomes 65535, and zero selects 16384.
  if (size == 0 || size > 65535) size = std::min<uint32_t>(size ? size : 16384, 65535);
  nb->buffer = static_cast<uint8_t *>(vdmemAlloc(static_cast<long>(size), __FILE__, __LINE__));
  if (!nb->buffer) {
    nbDeleteName(nb->ncb);
    freeAll(nb);
    sessLogMsg(TF_COMM, MSG_20647_NETBIOSOPEN);
    return RC_NO_MEMORY;
  }
  std::memset(nb->buffer, 0, size);
  nb->bufferSize = size;
  nb->available = 0;
  nb->sendPos = nb->readPos = nb->buffer;
  // Passes name rather than the option text, since a counter may have been added to it above.
  rc = nbCall(nb->ncb, optText(c, nbblk::kServerName), name,
              static_cast<int>(commOptU32(c, nbblk::kTimeout)));
  if (rc != 0) {
    sessTraceMsg(TF_COMM, MSG_20664_NBCALL, rc);
    nbTraceNcb(nb->ncb);
    nbDeleteName(nb->ncb);
    freeAll(nb);
    sessLogMsg(TF_COMM, MSG_20648_NETBIOS_COULD_NOT_CALL, rc);
    return rc == NRC_NOCALL || rc == 0x19 || rc == NRC_LOCAL ? RC_NB_NAME : RC_NB_NO_SESSION;
  }
  sessTraceMsg(TF_COMM, MSG_20649_NETBIOSOPEN);
  nb->state = NB_CONNECTED;
  return 0;
}

// On failure the bytes and the send position stay as they were; only a successful send empties the
// buffer.
int NetbiosFlush(CommObj *c) {
  NetbiosConnection *nb = nbConn(c);
  if (notConnected(nb)) return RC_NB_FAILURE;
  const uint32_t waiting = static_cast<uint32_t>(nb->sendPos - nb->buffer);
  if (waiting == 0) return 0;
  const int rc = nbTransfer(nb->ncb, NCBSEND, nb->buffer, waiting, 20665);
  if (rc != 0) {
    sessLogMsg(TF_COMM, MSG_20657_NETBIOS_SEND_FAILED_NETBIOS, rc);
    return nbMapRc(rc);
  }
  sessTraceMsg(TF_COMM, MSG_20658_NETBIOSFLUSH, static_cast<int>(waiting));
  // Has to come before the buffer is cleared. The secret range holds offsets from the start of the
  // buffer, as the dump does.
  commDumpData(MSG_20659_DATA_SENT_BYTES, nullptr, nb->buffer, waiting, nb->secretFrom, nb->secretTo);
  std::memset(nb->buffer, 0, nb->bufferSize);
  nb->sendPos = nb->buffer;
  nb->secretFrom = nb->secretTo = 0;
  return 0;
}

// The buffer is flushed only when more bytes need room, so one that is exactly full stays waiting.
// With an empty 16384-byte buffer, writing 20000 bytes stores 16384, sends them and leaves 3616
// for a later flush or read.
int NetbiosWrite(CommObj *c, const uint8_t *buf, uint32_t len) {
  NetbiosConnection *nb = nbConn(c);
  if (notConnected(nb)) return RC_NB_FAILURE;
  uint32_t done = 0;
  while (done < len) {
    if (static_cast<uint32_t>(nb->sendPos - nb->buffer) >= nb->bufferSize) {
      const int rc = NetbiosFlush(c);
      if (rc != 0) {
        sessTracef(TF_COMM, "NetbiosWrite(): NetbiosFlush(): rc=%d\n", rc);
        return rc;
      }
    }
    const uint32_t at = static_cast<uint32_t>(nb->sendPos - nb->buffer);
    const uint32_t n = std::min(nb->bufferSize - at, len - done);
    std::memcpy(nb->sendPos, buf + done, n);
    sessTraceMsg(TF_COMM, MSG_20655_NETBIOSWRITE, static_cast<int>(n), static_cast<int>(len - done - n));
    // Cuts the caller's secret range down to this piece, relative to its start. With a secret at
    // offset 10, length 8, and a first piece of 12 bytes, the range is 10 to 12; in the next piece
    // it is 0 to 6. Without overlap both ends are equal and the range is empty.
    const uint32_t hf = std::clamp(c->dumpSecretOff, done, done + n) - done;
    const uint32_t ht = std::clamp(c->dumpSecretOff + c->dumpSecretLen, done, done + n) - done;
    commNoteSecret(at, hf, ht, nb->secretFrom, nb->secretTo);
    commDumpData(MSG_20656_DATA_BUFFERED_FOR_SENDING, nullptr, nb->sendPos, n, hf, ht);
    nb->sendPos += n;
    done += n;
  }
  return 0;
}

// Returns 0 only when all len bytes are in buf; after a failure buf may be partly filled. Messages
// need not match requests: with 30 bytes available and 100 wanted, it copies 30 and receives, and
// if 200 arrive it takes 70 and keeps 130 for the next read.
int NetbiosRead(CommObj *c, uint8_t *buf, uint32_t len) {
  NetbiosConnection *nb = nbConn(c);
  if (notConnected(nb)) return RC_NB_FAILURE;
  // The receive below overwrites the buffer, so waiting bytes must leave first; they may also be
  // the request whose answer is being read.
  if (nb->sendPos != nb->buffer) {
    const int rc = NetbiosFlush(c);
    if (rc != 0) {
      sessTracef(TF_COMM, "NetbiosRead(): NetbiosFlush(): rc=%d\n", rc);
      return rc;
    }
  }
  sessTraceMsg(TF_COMM, MSG_20692_NETBIOSREAD, static_cast<int>(len));
  uint32_t done = 0;
  while (done < len) {
    const uint32_t want = len - done;
    if (nb->available >= want) {
      std::memcpy(buf + done, nb->readPos, want);
      nb->readPos += want;
      nb->available -= want;
      done += want;
      break;
    }
    // Hands out the remainder before the receive replaces it. With nothing available this copies
    // zero bytes.
    std::memcpy(buf + done, nb->readPos, nb->available);
    done += nb->available;
    nb->readPos = nb->buffer;
    nb->available = 0;
    sessTraceMsg(TF_COMM, MSG_20691_NETBIOSREAD, static_cast<int>(len - done));
    const int rc = nbTransfer(nb->ncb, NCBRECV, nb->buffer, nb->bufferSize, 20666);
    if (rc != 0) {
      sessLogMsg(TF_COMM, MSG_20651_NETBIOS_RECEIVE_FAILED_NETBIOS, rc);
      return nbMapRc(rc);
    }
    // After a receive this field holds the number of bytes that arrived, no longer the buffer
    // size.
    nb->available = nb->ncb->ncb_length;
    // An empty message is a failure, so the loop does not go on receiving without progress.
    if (nb->available == 0) {
      sessLogMsg(TF_COMM, MSG_20652_NETBIOS_RECEIVE_RETURNED_NO);
      return RC_NB_FAILURE;
    }
    sessTraceMsg(TF_COMM, MSG_20653_NETBIOSREAD, static_cast<int>(nb->available), static_cast<int>(nb->bufferSize));
  }
  commDumpData(MSG_20654_DATA_HANDED_OUT_BYTES, nullptr, buf, len);
  return 0;
}

// Works only on a connected object, so a second close returns RC_NB_FAILURE. The results of the
// hang-up and the name deletion are not checked, and the memory is freed either way.
int NetbiosClose(CommObj *c) {
  NetbiosConnection *nb = nbConn(c);
  if (notConnected(nb)) return RC_NB_FAILURE;
  // Closing goes on whatever the last flush answers; the session flushes
  // and checks every verb before it closes.
  static_cast<void>(NetbiosFlush(c));
  nbHangUp(nb->ncb);
  nbDeleteName(nb->ncb);
  freeAll(nb);
  sessTraceMsg(TF_COMM, MSG_20660_NETBIOSCLOSE);
  // Lets the same object be opened again without another NetbiosInit.
  nb->state = NB_READY;
  return 0;
}

// ---- option block

static void putU32(uint8_t *block, size_t off, uint32_t v) { std::memcpy(block + off, &v, 4); }

// Clearing the whole block first terminates both names, which are cut to kNameField - 1
// characters.
void fillNbBlock(uint8_t *block, const OptionValues *o) {
  using namespace nbblk;
  std::memset(block, 0, kCommOptBlockSize);
  std::memcpy(block + kLocalName, o->netbiosName, strnlen(o->netbiosName, kNameField - 1));
  std::memcpy(block + kServerName, o->serverbiosName, strnlen(o->serverbiosName, kNameField - 1));
  putU32(block, kBufferSize, static_cast<uint32_t>(o->netbiosBufSize));
  putU32(block, kTimeout, static_cast<uint32_t>(o->netbiosTimeout));
  putU32(block, kAdapter, static_cast<uint32_t>(o->lanAdapter));
}

// The block may be the object's own option area; the copy is then skipped, since memcpy must not
// be given overlapping memory.
void setCommInfoNb(CommObj *c, const uint8_t *block) {
  if (block != c->methodOpts) std::memcpy(c->methodOpts, block, kCommOptBlockSize);
}

// Sets off and width only when it returns true, so callers must test the result before using them.
static bool nbItemField(int item, size_t &off, size_t &width) {
  using namespace nbblk;
  switch (item) {
  case 0: off = kLocalName, width = kNameField; return true;
  case 1: off = kServerName, width = kNameField; return true;
  case 2: off = kBufferSize, width = 4; return true;
  case 3: off = kTimeout, width = 4; return true;
  case 4: off = kAdapter, width = 4; return true;
  default: return false;
  }
}

// The item decides what value points to: terminated text for items 0 and 1, four bytes for 2 to 4.
// A name field is cleared first so that a shorter name leaves no tail of the old one.
int commNbSetItem(CommObj *c, int item, const void *value) {
  size_t off, width;
  if (!nbItemField(item, off, width) || !value) return 0;
  if (width == nbblk::kNameField) {
    std::memset(c->methodOpts + off, 0, width);
    std::memcpy(c->methodOpts + off, value, strnlen(static_cast<const char *>(value), width - 1));
  } else {
    std::memcpy(c->methodOpts + off, value, width);
  }
  return 1;
}

// Copies the full field width, so out needs kNameField bytes for a name, however short the text
// is, and four for a number.
int commNbGetItem(CommObj *c, int item, void *out) {
  size_t off, width;
  if (!nbItemField(item, off, width) || !out) return 0;
  std::memcpy(out, c->methodOpts + off, width);
  return 1;
}
