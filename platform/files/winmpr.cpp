// Network connection enumeration over the drive table's remote drives.
// An enumeration handle is an object of the layer (winhandle.h) that owns a
// snapshot of the connections taken when it was opened; a closed or foreign
// handle is refused. It never blocks on the network.

#include "winmpr.h"

#include "drivetable.h"
#include "winerr.h"
#include "winhandle.h"
#include "winvol.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Connection {
  std::string local;
  std::string remote;
};

// The items stay as they were at the open; next is the first one not yet delivered, and only moves
// forward.
struct NetEnum : PlatObject {
  std::vector<Connection> items;
  size_t next = 0;
};

std::vector<Connection> connections(bool rememberedToo) {
  std::vector<Connection> out;
  for (const auto &d : platDrives()) {
    if (platDriveType(d) != DRIVE_REMOTE || d.remote.empty()) continue;
    // A drive without a medium is listed only for RESOURCE_REMEMBERED, which therefore gives the
    // connected drives as well.
    if (!d.medium && !rememberedToo) continue;
    out.push_back({std::string(1, d.letter) + ":", d.remote});
  }
  return out;
}

// The bytes one entry takes in the caller's buffer: the record and both texts with their
// terminators. With a 48-byte record, "G:" and a 10-character remote name need 48 + 3 + 11 = 62.
size_t entrySize(const Connection &c) {
  return sizeof(NETRESOURCEA) + c.local.size() + 1 + c.remote.size() + 1;
}

} // namespace

DWORD WNetOpenEnumA(DWORD scope, DWORD type, DWORD /*usage*/, LPNETRESOURCEA /*container*/,
                    HANDLE *enumHandle) {
  if (!enumHandle) return ERROR_INVALID_PARAMETER;
  *enumHandle = nullptr;
  if (scope != RESOURCE_CONNECTED && scope != RESOURCE_REMEMBERED) return ERROR_NOT_SUPPORTED;
  auto *e = new NetEnum;
  // Another resource type is no error: its enumeration is empty and ends at the first
  // WNetEnumResourceA call.
  if (type == RESOURCETYPE_ANY || type == RESOURCETYPE_DISK)
    e->items = connections(scope == RESOURCE_REMEMBERED);
  *enumHandle = static_cast<PlatObject *>(e);
  return ERROR_SUCCESS;
}

DWORD WNetEnumResourceA(HANDLE enumHandle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize) {
  NetEnum *e = platObject<NetEnum>(enumHandle);
  if (!e) return ERROR_INVALID_HANDLE;
  if (!count || !bufferSize) return ERROR_INVALID_PARAMETER;
  // The end is tested before the buffer, so a finished enumeration reports it even for a null
  // buffer.
  if (e->next >= e->items.size()) {
    *count = 0;
    return ERROR_NO_MORE_ITEMS;
  }
  size_t first = entrySize(e->items[e->next]);
  // next does not move here, so a call repeated with a larger buffer gets the same entry.
  if (!buffer || *bufferSize < first) {
    *bufferSize = static_cast<DWORD>(first);
    return ERROR_MORE_DATA;
  }
  // Records from the front, texts from the back of the buffer.
  size_t want = *count == 0xFFFFFFFFu || *count == 0 ? e->items.size() : *count;
  auto *base = static_cast<char *>(buffer);
  // A count of 0 is taken as no limit, like 0xFFFFFFFF. Records grow upward and texts downward;
  // bounding the sum in used keeps them from meeting. In a 100-byte buffer a 62-byte entry puts
  // its texts at 89 and 86, and a second one of that size waits for the next call.
  size_t records = 0, textEnd = *bufferSize, used = 0;
  while (records < want && e->next < e->items.size()) {
    const Connection &c = e->items[e->next];
    size_t need = entrySize(c);
    if (used + need > *bufferSize) break;
    textEnd -= c.remote.size() + 1;
    char *remote = base + textEnd;
    std::memcpy(remote, c.remote.c_str(), c.remote.size() + 1);
    textEnd -= c.local.size() + 1;
    char *local = base + textEnd;
    std::memcpy(local, c.local.c_str(), c.local.size() + 1);
    // Zeroed first, so lpComment and lpProvider stay null.
    NETRESOURCEA r{};
    r.dwScope = RESOURCE_CONNECTED;
    r.dwType = RESOURCETYPE_DISK;
    r.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
    r.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    r.lpLocalName = local;
    r.lpRemoteName = remote;
    // Copied as bytes because the caller's buffer need not be aligned for the structure. The name
    // pointers lead into that same buffer, so the records hold only while it stays in place.
    std::memcpy(base + records * sizeof(NETRESOURCEA), &r, sizeof r);
    used += need;
    ++records;
    ++e->next;
  }
  *count = static_cast<DWORD>(records);
  return ERROR_SUCCESS;
}

DWORD WNetCloseEnum(HANDLE enumHandle) {
  NetEnum *e = platObject<NetEnum>(enumHandle);
  if (!e) return ERROR_INVALID_HANDLE;
  delete e;
  return ERROR_SUCCESS;
}

DWORD WNetGetConnectionA(LPCSTR localName, LPSTR remoteName, LPDWORD length) {
  if (!localName || !length) return ERROR_INVALID_PARAMETER;
  // Only the letter and colon count; whatever follows them is ignored.
  if (std::strlen(localName) < 2 || localName[1] != ':') return ERROR_BAD_PATHNAME;
  const PlatDrive *d = platFindDrive(localName[0]);
  if (!d || platDriveType(*d) != DRIVE_REMOTE || d->remote.empty()) return ERROR_NOT_CONNECTED;
  DWORD need = static_cast<DWORD>(d->remote.size() + 1);
  // A null remoteName asks for the size. This comes before the medium is looked at, so a
  // remembered drive also answers ERROR_MORE_DATA first.
  if (!remoteName || *length < need) {
    *length = need;
    return ERROR_MORE_DATA;
  }
  std::memcpy(remoteName, d->remote.c_str(), need);
  return d->medium ? ERROR_SUCCESS : ERROR_CONNECTION_UNAVAIL;
}

DWORD WNetGetUniversalNameA(LPCSTR localPath, DWORD infoLevel, LPVOID buffer,
                            LPDWORD bufferSize) {
  if (!localPath || !bufferSize) return ERROR_INVALID_PARAMETER;
  if (infoLevel != UNIVERSAL_NAME_INFO_LEVEL) return ERROR_NOT_SUPPORTED;
  if (std::strlen(localPath) < 2 || localPath[1] != ':') return ERROR_BAD_PATHNAME;
  const PlatDrive *d = platFindDrive(localPath[0]);
  // Unlike WNetGetConnectionA, a remembered drive without a medium counts as not connected here.
  if (!d || platDriveType(*d) != DRIVE_REMOTE || d->remote.empty() || !d->medium)
    return ERROR_NOT_CONNECTED;
  // The drive's two characters give way to the remote name: with "\\server\share", "G:\dir"
  // becomes "\\server\share\dir".
  std::string name = d->remote + (localPath + 2);
  size_t need = sizeof(UNIVERSAL_NAME_INFOA) + name.size() + 1;
  if (!buffer || *bufferSize < need) {
    *bufferSize = static_cast<DWORD>(need);
    return ERROR_MORE_DATA;
  }
  auto *base = static_cast<char *>(buffer);
  char *text = base + sizeof(UNIVERSAL_NAME_INFOA);
  std::memcpy(text, name.c_str(), name.size() + 1);
  // The pointer leads to the text just behind the structure, so one buffer holds both and the
  // caller has nothing else to free.
  UNIVERSAL_NAME_INFOA info{text};
  std::memcpy(base, &info, sizeof info);
  return ERROR_SUCCESS;
}
