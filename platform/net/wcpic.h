// The WinCPIC interface as the CPI-C communication method calls it: the
// conversation identifier, the return codes and values it uses, and the
// types of the entry points it binds by name from "WCPIC32.DLL". Every call
// passes pointers and gives its result in the last parameter. Our own
// library (platform/cpic) stands in for the platform's; it carries each
// conversation over loopback TCP (see that library for its tables).
#pragma once

#include "wintypes.h"

#include <cstdint>

typedef int32_t CM_INT32;
typedef unsigned char CM_CONV_ID[8];

// Return codes.
constexpr CM_INT32 CM_OK = 0;
constexpr CM_INT32 CM_ALLOCATE_FAILURE_NO_RETRY = 1;
constexpr CM_INT32 CM_ALLOCATE_FAILURE_RETRY = 2;
constexpr CM_INT32 CM_TPN_NOT_RECOGNIZED = 9;
constexpr CM_INT32 CM_DEALLOCATED_ABEND = 17;
constexpr CM_INT32 CM_DEALLOCATED_NORMAL = 18;
constexpr CM_INT32 CM_PARAMETER_ERROR = 19;
constexpr CM_INT32 CM_PRODUCT_SPECIFIC_ERROR = 20;
constexpr CM_INT32 CM_PROGRAM_PARAMETER_CHECK = 24;
constexpr CM_INT32 CM_PROGRAM_STATE_CHECK = 25;
constexpr CM_INT32 CM_RESOURCE_FAILURE_NO_RETRY = 26;
constexpr CM_INT32 CM_OPERATION_INCOMPLETE = 35;

// Values.
constexpr CM_INT32 CM_SEND_RECEIVED = 1;          // status received: the turn to send
constexpr CM_INT32 CM_NO_DATA_RECEIVED = 0;
constexpr CM_INT32 CM_COMPLETE_DATA_RECEIVED = 2; // data received
constexpr CM_INT32 CM_BUFFER_DATA = 0;            // send types
constexpr CM_INT32 CM_SEND_AND_PREP_TO_RECEIVE = 3;
constexpr CM_INT32 CM_SEND_AND_DEALLOCATE = 4;
constexpr CM_INT32 CM_DEALLOCATE_FLUSH = 1;       // deallocate types
constexpr CM_INT32 CM_DEALLOCATE_ABEND = 3;
constexpr CM_INT32 CM_NON_BLOCKING = 1;
constexpr CM_INT32 CM_MAPPED_CONVERSATION = 1;
constexpr CM_INT32 CM_RECEIVE_AND_WAIT = 0;
constexpr CM_INT32 CM_NONE = 0;                   // synchronisation level
constexpr CM_INT32 CM_SEND_STATE = 3;             // some conversation states
constexpr CM_INT32 CM_RECEIVE_STATE = 4;

// WinCPICStartup's record and its refusals.
struct WCPICDATA {
  WORD wVersion;
  char szDescription[128];
};
constexpr int WCPICSYSNOTREADY = 61441;
constexpr int WCPICVERNOTSUPPORTED = 61443;
constexpr int WCPICINVALID = 61444;

extern "C" {
typedef BOOL (*WinCPICCleanupFn)();
typedef void (*WinCPICExtractEventFn)(unsigned char *conv, HANDLE *event, CM_INT32 *rc);
typedef void (*WinCPICSetEventFn)(unsigned char *conv, HANDLE event, CM_INT32 *rc);
typedef int (*WinCPICStartupFn)(WORD version, WCPICDATA *data);
typedef void (*CmConvFn)(unsigned char *conv, CM_INT32 *rc);                      // cmallc, cmdeal, cmflus
typedef void (*CmConvIntFn)(unsigned char *conv, CM_INT32 *value, CM_INT32 *rc);  // the cms.. of one number,
                                                                                  // cmecs, cmserr, cmwait
typedef void (*CmConvTextFn)(unsigned char *conv, unsigned char *text, CM_INT32 *len, CM_INT32 *rc);
typedef void (*CmInitFn)(unsigned char *conv, unsigned char *symDest, CM_INT32 *rc);
typedef void (*CmSendFn)(unsigned char *conv, unsigned char *buf, CM_INT32 *len, CM_INT32 *rts, CM_INT32 *rc);
typedef void (*CmRcvFn)(unsigned char *conv, unsigned char *buf, CM_INT32 *wanted, CM_INT32 *dataReceived,
                        CM_INT32 *received, CM_INT32 *statusReceived, CM_INT32 *rts, CM_INT32 *rc);
typedef void (*CmOtherFn)(); // the entry points the method binds but never calls
}
