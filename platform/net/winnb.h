// NetBIOS (the Netbios call with its network control block) on loopback
// TCP. Names live in a table under the state folder's "netbios" folder, one
// file per name with the owning process and the loopback port its sessions
// are called on; every adapter (LANA) of every process is on the same
// loopback network, so a name added on one adapter is callable from all.
// A reset drops the calling process's names and sessions of that adapter.
// Sessions carry whole messages; a receive shorter than the message gets
// NRC_INCOMP and the rest comes with the next receive. Commands complete
// before Netbios returns, with or without ASYNCH (ncb_cmd_cplt is then set
// and the post routine called). Time-outs are in the NCB's half seconds.
#pragma once

#include "wintypes.h"

constexpr int NCBNAMSZ = 16;
constexpr UCHAR NCBCALL = 0x10, NCBLISTEN = 0x11, NCBHANGUP = 0x12, NCBSEND = 0x14, NCBRECV = 0x15,
                NCBADDNAME = 0x30, NCBDELNAME = 0x31, NCBRESET = 0x32, ASYNCH = 0x80;
constexpr UCHAR NRC_GOODRET = 0x00, NRC_BUFLEN = 0x01, NRC_ILLCMD = 0x03, NRC_CMDTMO = 0x05, NRC_INCOMP = 0x06,
                NRC_SNUMOUT = 0x08, NRC_NORES = 0x09, NRC_SCLOSED = 0x0A, NRC_DUPNAME = 0x0D, NRC_NAMTFUL = 0x0E,
                NRC_LOCTFUL = 0x11, NRC_ILLNN = 0x13, NRC_NOCALL = 0x14, NRC_NOWILD = 0x15, NRC_INUSE = 0x16,
                NRC_NAMERR = 0x17, NRC_SABORT = 0x18, NRC_BRIDGE = 0x23, NRC_LOCAL = 0x30, NRC_ENVNOTDEF = 0x34,
                NRC_SYSTEM = 0x40, NRC_PENDING = 0xFF;

struct NCB {
  UCHAR ncb_command;
  UCHAR ncb_retcode;
  UCHAR ncb_lsn;
  UCHAR ncb_num;
  PUCHAR ncb_buffer;
  WORD ncb_length;
  UCHAR ncb_callname[NCBNAMSZ];
  UCHAR ncb_name[NCBNAMSZ];
  UCHAR ncb_rto;
  UCHAR ncb_sto;
  void (*ncb_post)(NCB *);
  UCHAR ncb_lana_num;
  UCHAR ncb_cmd_cplt;
  UCHAR ncb_reserve[10];
  HANDLE ncb_event;
};
typedef NCB *PNCB;

// Runs the command; its return code, also left in ncb_retcode.
// NCBRESET: ncb_lsn 0 allocates, ncb_callname[0] sessions, [2] names.
// NCBADDNAME: NRC_DUPNAME when this process has the name, NRC_LOCAL when
// another live process has it. NCBCALL: NRC_NOCALL when nobody has the
// called name. NCBLISTEN waits for a call to ncb_name (ncb_callname gets the
// caller); deleting the name ends the wait with NRC_NAMERR.
UCHAR Netbios(PNCB ncb);
