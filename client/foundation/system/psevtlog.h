// Event-log writers: the client's events in the Windows application event
// log under the source "VeldClientService" (errors, notices, the byte-count
// text of the statistics events) and the translation of a client return
// code into the repository message that goes to the log.
#pragma once

#include "cmdstats.h"
#include "numutils.h"
#include "schedrec.h"

#include <cstddef>
#include <cstdint>

constexpr const char *EVT_SOURCE_NAME = "VeldClientService";
constexpr int EVT_MAX_INSERTS = 19;

// Severities and statistics kinds.
constexpr int EVT_SEV_INFO = 0, EVT_SEV_WARNING = 1, EVT_SEV_ERROR = 2;
constexpr int EVT_KIND_NONE = 0, EVT_KIND_SCHEDULE = 1, EVT_KIND_BACKUP = 2, EVT_KIND_RESTORE = 3;

// Event ids.
constexpr uint32_t EVT_ID_INFO = 0x40001001;
constexpr uint32_t EVT_ID_WARNING = 0x80001002;
constexpr uint32_t EVT_ID_ERROR = 0xC0001003;
constexpr uint32_t EVT_ID_SCHEDULE = 0x40001004;
constexpr uint32_t EVT_ID_BACKUP = 0x40001005;
constexpr uint32_t EVT_ID_RESTORE = 0x40001006;

// Writes one event with the inserts of a null-terminated array (at most 19
// are used). Newlines inside the inserts become blanks in the caller's
// strings. Reports nothing: a failure leaves no event.
void ReportToEventLog(char **inserts, int severity, int kind);
// One text as the only insert, kind 0. The text is copied before its
// newlines are replaced.
void LogMsgToEventLog(const char *text, int severity);
// The repository message for a client return code, as an error event.
void LogErrorToEventLog(int rc, int unused, int fromLine);
// The repository message number for a return code: 0 for the codes that
// write nothing, 1078 for a code without an entry.
[[nodiscard]] int evtMessageForRc(int rc);
// The schedule event (kind 1): the server's name and text from the
// identification response and the event the scheduler runs.
void LogSchedToEventLog(const char *serverName, const char *serverText, const ScheduleRecord *sched);
// The statistics events of the last backup or archive (kind 2) and of the
// last restore or retrieve (kind 3) in vdcStatistics(); each stamps the
// command's end and keeps the elapsed time in the block. cmdText may be
// NULL ("(none)").
void LogBackStatsToEventLog(const char *cmdText);
void LogRestStatsToEventLog(const char *cmdText);
// Where the backup event learns the session's compression setting (the
// sign-on's compression attribute: 1 on, 3 client's choice, else off). The
// front end that owns the session installs it; without one the event shows
// no compression.
typedef int (*EvtCompressionFn)(void *data);
// fn and data stay the caller's; null removes the source.
void psSetEventCompressionSource(EvtCompressionFn fn, void *data);

// The count right-aligned in width characters: bytes below 10240, KB below
// 10 MiB and MB below 1 GiB with one truncated decimal, else whole GB.
char *FormatByteCount(char *buffer, size_t size, Num64 count, int width);
