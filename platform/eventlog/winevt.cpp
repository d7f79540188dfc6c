// Event logs as append-only files under VLDPLAT_STATE/eventlog: event
// sources, ReportEvent, the backup of a log and the reader of its records.
// Owns the source and log handles. A record is written with one write call
// under a lock, so records never interleave; a backup never overwrites.

#include "winevt.h"

#include "platsettings.h"
#include "drivetable.h"
#include "winbase.h"
#include "winerr.h"
#include "winhandle.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'V', 'L', 'E', 'V'};
// Comes to 26 bytes: five 32-bit values and three 16-bit ones. The offsets 8 to 24 in
// platReadEventLogFile follow this layout, so a change to the head must be made in the writer, the
// reader and this sum together.
constexpr size_t kFixedHead = 4 + 4 + 4 + 4 + 4 + 2 + 2 + 2;
constexpr size_t kMaxRecord = 1u << 24;  // a larger length is a damaged file

// ReportEventA holds this from counting the records until its append is done, so two threads
// cannot give out the same record number. BackupEventLogA holds it while reading, so it does not
// copy a record that another thread has half written.
std::mutex gLogLock;

struct EventSource : PlatObject {
  std::string name;
  std::string log;
};
struct EventLogHandle : PlatObject {
  std::string log;
};

bool knownLog(const char *name) {
  return strcasecmp(name, "Application") == 0 || strcasecmp(name, "System") == 0 ||
         strcasecmp(name, "Security") == 0;
}

// Gives one spelling per log, so "SYSTEM" and "system" lead to the same file on a case-sensitive
// host. Any unknown name becomes Application, so a caller that must refuse unknown names asks
// knownLog first.
std::string canonicalLog(const char *name) {
  if (strcasecmp(name, "System") == 0) return "System";
  if (strcasecmp(name, "Security") == 0) return "Security";
  return "Application";
}

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put4(std::string &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put2(std::string &b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
// An empty field is still written as a zero length, which keeps the order of fields fixed. With n
// zero, p may be null, as it is for an event without a user.
void putField(std::string &b, const void *p, size_t n) {
  put4(b, static_cast<uint32_t>(n));
  if (n) b.append(static_cast<const char *>(p), n);
}
// The top byte is cast before the shift because, as an int, a value of 0x80 or more would move
// into the sign bit.
uint32_t get4(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t get2(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Appends to out and returns true only at end of file. After a read error, out still holds what
// was read before it.
bool readAll(const std::string &path, std::string &out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// One write may take only part of the buffer, so the loop goes on from done. An empty buffer
// succeeds without a write; on failure errno is left for the caller.
bool writeAll(int fd, const std::string &b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = write(fd, b.data() + done, b.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

DWORD errnoToWin(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_OPEN_FAILED;
  }
}

} // namespace

std::string platEventLogPath(const std::string &logName) {
  std::string dir = platStateSubdir("eventlog");
  if (dir.empty()) return {};
  return dir + "/" + canonicalLog(logName.c_str()) + ".evt";
}

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (!source || !*source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!platIsThisComputer(server)) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  auto *s = new EventSource;
  s->name = source;
  s->log = "Application";
  return s;
}

BOOL DeregisterEventSource(HANDLE source) {
  // CloseHandle takes handles of many kinds, so the check for an event source has to come first.
  if (!platObject<EventSource>(source)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(source);
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD numStrings, DWORD dataSize, LPCSTR *strings, LPVOID data) {
  EventSource *s = platObject<EventSource>(source);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A count or size without its pointer is refused, while a null user is allowed and means no SID.
  if ((numStrings && !strings) || (dataSize && !data) || (user && !IsValidSid(user))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platEventLogPath(s->log);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(gLogLock);
  // The record number is one more than the records already in the log.
  std::vector<PlatEventRecord> existing;
  // A missing file leaves the list empty, so the first record gets number 1.
  platReadEventLogFile(path, existing);
  std::string rec;
  put4(rec, 0);  // total length, filled below
  rec.append(kMagic, 4);
  put4(rec, static_cast<uint32_t>(existing.size() + 1));
  put4(rec, static_cast<uint32_t>(time(nullptr)));
  put4(rec, eventId);
  put2(rec, type);
  put2(rec, category);
  put2(rec, numStrings);
  const std::string &computer = platSettings().computer;
  putField(rec, s->name.data(), s->name.size());
  putField(rec, computer.data(), computer.size());
  putField(rec, user, user ? GetLengthSid(user) : 0);
  for (WORD i = 0; i < numStrings; ++i) {
    // A null entry is stored as an empty string, so the number of fields still matches the insert
    // count in the head.
    const char *t = strings[i] ? strings[i] : "";
    putField(rec, t, std::strlen(t));
  }
  putField(rec, data, dataSize);
  const uint32_t total = static_cast<uint32_t>(rec.size());
  // Overwrites the four placeholder bytes now that the size is known. Source "App" and computer
  // "PC" with no user, strings or data give 26 + 7 + 6 + 4 + 4 = 47, stored as 2F 00 00 00.
  for (int i = 0; i < 4; ++i) rec[i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(errnoToWin(errno));
    return FALSE;
  }
  const bool ok = writeAll(fd, rec);
  // Saved before close, which may change errno.
  const int e = errno;
  close(fd);
  if (!ok) {
    SetLastError(errnoToWin(e));
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenEventLogA(LPCSTR server, LPCSTR logName) {
  if (!logName || !knownLog(logName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!platIsThisComputer(server)) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  if (strcasecmp(logName, "Security") == 0 && !platPrivilegeEnabled("SeSecurityPrivilege")) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return nullptr;
  }
  auto *h = new EventLogHandle;
  h->log = canonicalLog(logName);
  return h;
}

BOOL CloseEventLog(HANDLE log) {
  if (!platObject<EventLogHandle>(log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(log);
}

BOOL BackupEventLogA(HANDLE log, LPCSTR backupFile) {
  EventLogHandle *h = platObject<EventLogHandle>(log);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!backupFile || !*backupFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<std::string> host = platToHostPath(backupFile);
  if (!host || host->empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string &target = *host;
  std::string content;
  {
    // The lock covers only the read: the copy is a snapshot, and writing it out does not hold up
    // ReportEventA.
    std::lock_guard<std::mutex> lock(gLogLock);
    // A log that never got a record is empty, not missing.
    readAll(platEventLogPath(h->log), content);
  }
  // O_EXCL makes the existence check and the creation one step, so a file that appears just before
  // this call is still not overwritten.
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(errnoToWin(errno));
    return FALSE;
  }
  const bool ok = writeAll(fd, content);
  const int e = errno;
  close(fd);
  if (!ok) {
    // Reached only after this call created the file, so no earlier file is deleted. Left in place,
    // the partial copy would make a retry fail with ERROR_ALREADY_EXISTS.
    unlink(target.c_str());
    SetLastError(errnoToWin(e));
    return FALSE;
  }
  return TRUE;
}

BOOL LookupAccountNameA(LPCSTR system, LPCSTR account, PSID sid, LPDWORD sidSize, LPSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use) {
  if (!account || !sidSize || !domainSize || !use) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char self[257];
  DWORD selfSize = sizeof self;
  if (!platIsThisComputer(system) || !GetUserNameA(self, &selfSize) || strcasecmp(self, account) != 0) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // The account is this process's user: its SID is the user of the process
  // token.
  alignas(TOKEN_USER) BYTE tokenUser[sizeof(TOKEN_USER) + 8 + 4 * SID_MAX_SUB_AUTHORITIES];
  HANDLE token = nullptr;
  DWORD got = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
  const BOOL known = GetTokenInformation(token, TokenUser, tokenUser, sizeof tokenUser, &got);
  // Closed before the result is looked at, so the token is released on both paths.
  CloseHandle(token);
  if (!known) return FALSE;
  // Points into tokenUser, so it is valid only within this function and is not freed.
  const PSID userSid = reinterpret_cast<TOKEN_USER *>(tokenUser)->User.Sid;
  const DWORD sidLength = GetLengthSid(userSid);
  const std::string &computer = platSettings().computer;
  // Both buffers are checked together, so one call with null buffers learns both sizes. The needed
  // domain size counts the terminator and the size returned on success does not: "HOST" asks for 5
  // and then reports 4.
  if (*sidSize < sidLength || !sid || *domainSize < computer.size() + 1 || !domain) {
    *sidSize = sidLength;
    *domainSize = static_cast<DWORD>(computer.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, userSid, sidLength);
  *sidSize = sidLength;
  std::memcpy(domain, computer.c_str(), computer.size() + 1);
  *domainSize = static_cast<DWORD>(computer.size());
  *use = SidTypeUser;
  return TRUE;
}

// Takes no lock itself: ReportEventA calls it with gLogLock held, and locking that mutex again
// would deadlock.
bool platReadEventLogFile(const std::string &path, std::vector<PlatEventRecord> &out) {
  std::string buf;
  if (!readAll(path, buf)) return false;
  const auto *p = reinterpret_cast<const unsigned char *>(buf.data());
  size_t pos = 0;
  while (pos < buf.size()) {
    if (buf.size() - pos < kFixedHead) return false;
    const uint32_t total = get4(p + pos);
    // These bounds must hold before any other byte of the record is used. The lower one also makes
    // pos advance by at least 26 each round, so the loop ends.
    if (total < kFixedHead || total > kMaxRecord || total > buf.size() - pos ||
        std::memcmp(p + pos + 4, kMagic, 4) != 0)
      return false;
    const unsigned char *r = p + pos;
    PlatEventRecord rec;
    rec.recordNumber = get4(r + 8);
    rec.timeWritten = get4(r + 12);
    rec.eventId = get4(r + 16);
    rec.eventType = get2(r + 20);
    rec.category = get2(r + 22);
    const uint16_t count = get2(r + 24);
    size_t at = kFixedHead;
    // Reads one length-prefixed field and moves at past it. Since at never exceeds total, the
    // unsigned subtractions cannot wrap, and a length is compared with the bytes left in this
    // record, not in the file. A 3-byte source moves at from 26 to 33.
    auto field = [&](std::string &s) {
      if (total - at < 4) return false;
      const uint32_t n = get4(r + at);
      at += 4;
      if (n > total - at) return false;
      s.assign(reinterpret_cast<const char *>(r + at), n);
      at += n;
      return true;
    };
    std::string sid, data;
    if (!field(rec.source) || !field(rec.computer) || !field(sid)) return false;
    rec.userSid.assign(sid.begin(), sid.end());
    for (uint16_t i = 0; i < count; ++i) {
      std::string t;
      if (!field(t)) return false;
      rec.strings.push_back(std::move(t));
    }
    // The fields must fill the record exactly; leftover bytes mean that the insert count or a
    // length is wrong.
    if (!field(data) || at != total) return false;
    rec.data.assign(data.begin(), data.end());
    // Added only once the whole record has parsed, so out never receives a partial one.
    out.push_back(std::move(rec));
    pos += total;
  }
  return true;
}
