// Event logs: the Application, System and Security logs as files under
// VLDPLAT_STATE/eventlog, one file per log, records appended by ReportEvent.
// Also the account lookup that gives an event its user SID. Owns the event
// source handles; never rewrites a record once written, and never lets a
// backup replace an existing file.
//
// Log file format (all numbers little-endian): per record a 32-bit total
// length (these 4 bytes included), the magic "VLEV", 32-bit record number,
// 32-bit time written (seconds since 1970), 32-bit event id, 16-bit event
// type, 16-bit category, 16-bit insert count, then length-prefixed (32-bit)
// fields: source name, computer name, user SID bytes (empty for none), each
// insert string, the binary data.
#pragma once

#include "winsec.h"
#include "wintypes.h"

#include <string>
#include <vector>

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

enum SID_NAME_USE {
  SidTypeUser = 1, SidTypeGroup, SidTypeDomain, SidTypeAlias, SidTypeWellKnownGroup,
  SidTypeDeletedAccount, SidTypeInvalid, SidTypeUnknown, SidTypeComputer
};
typedef SID_NAME_USE *PSID_NAME_USE;

// Event sources. A source is registered on the local computer only (a NULL
// or empty server, or this computer's name); its events go to the
// Application log.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL DeregisterEventSource(HANDLE source);
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD numStrings, DWORD dataSize, LPCSTR *strings, LPVOID data);

// Event logs opened by name ("Application", "System", "Security") for
// backup. Opening the Security log needs SeSecurityPrivilege enabled.
HANDLE OpenEventLogA(LPCSTR server, LPCSTR logName);
BOOL CloseEventLog(HANDLE log);
// Copies the log to a new file; ERROR_ALREADY_EXISTS when the file exists.
BOOL BackupEventLogA(HANDLE log, LPCSTR backupFile);

// The account of a name on the local computer: this process's user gives
// S-1-22-1-<euid> with the computer as domain; any other name
// ERROR_NONE_MAPPED. Sizes are in and out as Windows has them
// (ERROR_INSUFFICIENT_BUFFER with the needed sizes).
BOOL LookupAccountNameA(LPCSTR system, LPCSTR account, PSID sid, LPDWORD sidSize,
                        LPSTR domain, LPDWORD domainSize, PSID_NAME_USE use);

// One record as read back (for tests and for whoever inspects a log).
struct PlatEventRecord {
  DWORD recordNumber = 0;
  DWORD timeWritten = 0;
  DWORD eventId = 0;
  WORD eventType = 0;
  WORD category = 0;
  std::string source;
  std::string computer;
  std::vector<BYTE> userSid;
  std::vector<std::string> strings;
  std::vector<BYTE> data;
};
// The host path of a log's file.
std::string platEventLogPath(const std::string &logName);
// Reads every record of a log file; false when the file is missing or a
// record is malformed (the records before it are kept in out).
bool platReadEventLogFile(const std::string &path, std::vector<PlatEventRecord> &out);
