// The object data stream: fioOpen, fioRead, fioWrite, fioRewind, fioClose
// over the stream-handler table. Reading lets the data handlers fill the
// caller's buffer directly; writing hands the caller's bytes straight to
// them, or lets the caller receive a file's data into the buffer it is
// written from (fioWriteRoom, fioWriteLanded). Every block size read here comes from outside: a buffered block
// larger than its buffer is refused, never copied past it.

#include "fileio.h"
#include "ntfileio.h"
#include "vdmsgnum.h"

#include "fmname.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kDeadMarker = 0xFFFFFFFFu;

const FioHandlerRow kRows[] = {
    {FIO_BLOCK_SHARE, FIO_APPLIES_DIRS, FIO_IO_BUFFER, FIO_IO_BUFFER, NtShareOpen, NtShareClose,
     NtShareRead, NTShareWrite},
    {FIO_BLOCK_SECURITY, FIO_APPLIES_ALL, FIO_IO_BUFFER, FIO_IO_BUFFER, NtSecurityOpen,
     NtSecurityClose, NtSecurityRead, NtSecurityWrite},
    {FIO_BLOCK_DATA, FIO_APPLIES_FILES, FIO_IO_STREAM, FIO_IO_STREAM, FileOpen, FileClose, FileRead,
     FileWrite},
    {FIO_BLOCK_AFP_AFPINFO, FIO_APPLIES_ALL, FIO_IO_STREAM, FIO_IO_STREAM, AfpAfpInfoOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite},
    {FIO_BLOCK_AFP_INFO, FIO_APPLIES_ALL, FIO_IO_STREAM, FIO_IO_STREAM, AfpInfoOpen, AltStreamClose,
     AltStreamRead, AltStreamWrite},
    {FIO_BLOCK_AFP_RESOURCE, FIO_APPLIES_ALL, FIO_IO_STREAM, FIO_IO_STREAM, AfpResourceOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite},
    {FIO_BLOCK_AFP_DESKTOP, FIO_APPLIES_ALL, FIO_IO_STREAM, FIO_IO_STREAM, AfpDeskTopOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite},
    {FIO_BLOCK_AFP_INDINDEX, FIO_APPLIES_ALL, FIO_IO_STREAM, FIO_IO_STREAM, AfpIndIndexOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite},
    {FIO_BLOCK_EOF, 0, FIO_IO_END, FIO_IO_END, nullptr, nullptr, nullptr, nullptr},
    {FIO_BLOCK_UNKNOWN, 0, FIO_IO_SKIP, FIO_IO_SKIP, nullptr, nullptr, nullptr, nullptr},
};
constexpr uint32_t kRowCount = sizeof kRows / sizeof kRows[0];

#define FIO_ASSERT(cond) \
  do {                   \
    if (!(cond)) fioAssertFailed(#cond, __FILE__, __LINE__); \
  } while (0)

const char *safe(const char *s) { return s ? s : ""; }

bool valid(const FioHandle *h) { return h && h->marker == FIO_HANDLE_MARKER; }
bool isReadMode(uint16_t m) { return m == 1 || m == 8 || m == 16 || m == 128; }
bool isWriteMode(uint16_t m) { return m == 2 || m == 4 || m == 32 || m == 256; }
bool isRestore(uint16_t m) { return m == FIO_OPEN_REPLACE || m == FIO_OPEN_NEW; }

// The stream's messages are traced under FILEOPS, or GENERAL when only that is on.
int traceFlag() { return TR_FILEOPS ? TF_FILEOPS : TF_GENERAL; }

uint16_t classOf(const FioHandle *h) { return fioAttribClass(&h->attrib); }
bool isFileClass(uint16_t c) { return c == FIO_CLASS_FILE || c == FIO_CLASS_FILELIKE; }
// A file, or an object without a record (taken for one).
bool objectIsFile(const FioHandle *h) {
  return (h->flags & FIO_HF_NO_RECORD) || isFileClass(classOf(h));
}

bool rowApplies(const FioHandlerRow &r, const FioHandle *h) {
  if (r.readMode == FIO_IO_SKIP) return false;
  uint16_t c = classOf(h);
  switch (r.appliesTo) {
    case FIO_APPLIES_FILES: return isFileClass(c);
    case FIO_APPLIES_DIRS: return c == FIO_CLASS_DIR;
    case FIO_APPLIES_ALL: return true;
    default: return false;
  }
}

const FioAttrib *recordOf(FioHandle *h) {
  return (h->flags & FIO_HF_NO_RECORD) ? nullptr : &h->attrib;
}

void putBlockHeader(uint8_t *p, uint8_t type, uint64_t size) {
  p[0] = type;
  for (int i = 0; i < 8; i++) p[1 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
}

uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool ensureBuffer(FioHandle *h) {
  if (!h->buffer) h->buffer = static_cast<uint8_t *>(VDMEM_ALLOC(FIO_STREAM_BUFFER));
  return h->buffer != nullptr;
}

void freeBuffer(FioHandle *h) {
  if (h->buffer) VDMEM_FREE(h->buffer);
  h->buffer = nullptr;
  h->bufferPos = 0;
}

// File data is written to the host in pieces of kDataPiece at offsets that
// are multiples of it: the data verbs carry a little less than a power of
// two each, and the host takes whole pages of a file at aligned offsets at
// about two thirds of the cost of one unaligned write a verb. Larger pieces
// cost more, not less, on a host whose memory is full of cached files: the
// cache then takes each larger piece into a larger block of memory, which
// it must first free by moving other pages.
constexpr uint32_t kDataPiece = 32 * 1024;
static_assert(kDataPiece <= FIO_STREAM_BUFFER, "a data piece is gathered in the stream buffer");

bool isDataRow(const FioHandle *h) { return kRows[h->row].type == FIO_BLOCK_DATA; }

// Hands n bytes to the open block's handler, all of them or a failure.
int putAll(FioHandle *h, const uint8_t *data, uint32_t n) {
  const FioHandlerRow &r = kRows[h->row];
  while (n > 0) {
    uint32_t written = 0;
    const int rc = r.write(h->stream, data, n, &written);
    if (rc != 0) {
      trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20529_FIOWRITE, r.type, rc);
      return rc;
    }
    if (written > n) fioAssertFailed("bytesWritten <= bufferLen", __FILE__, __LINE__);
    if (written == 0) return FIO_RC_DISK_FULL;  // no progress would loop for ever
    data += written;
    n -= written;
  }
  return 0;
}

// Writes the file data gathered in the buffer. What could not be written is
// dropped with the failure: the object has failed.
int flushData(FioHandle *h) {
  if (!isWriteMode(h->mode) || !isDataRow(h) || h->bufferPos == 0 || !h->buffer) return 0;
  const uint32_t n = h->bufferPos;
  h->bufferPos = 0;
  return h->stream ? putAll(h, h->buffer, n) : 0;
}

// Closes the open block stream, after writing the file data it gathered;
// the first failure.
int closeStream(FioHandle *h) {
  int rc = (h->flags & FIO_HF_STREAM_OPEN) ? flushData(h) : 0;
  if ((h->flags & FIO_HF_STREAM_OPEN) && h->stream) {
    const int closed = kRows[h->row].close(h->stream);
    if (rc == 0) rc = closed;
  }
  h->stream = nullptr;
  h->flags &= ~(FIO_HF_STREAM_OPEN | FIO_HF_HEADER_DONE);
  return rc;
}

} // namespace

uint32_t fioFindHandlerRow(uint8_t type) {
  for (uint32_t i = 0; i < kRowCount; i++)
    if (kRows[i].type == type) return i;
  return kRowCount - 1;
}

const FioHandlerRow *fioHandlerRow(uint32_t row) { return row < kRowCount ? &kRows[row] : nullptr; }

// ---- Opening ----

namespace {

int checkBeforeOpen(FileSpec *spec, const FioAttrib **attrib, FioAttrib *scratch, uint16_t *mode,
                    FioAttrib *saved, bool *cleared) {
  uint16_t c = *attrib ? fioAttribClass(*attrib) : 0;
  if (*mode == FIO_OPEN_READ_SHARED || *mode == FIO_OPEN_READ_ONLY) {
    if (!*attrib) {
      int rc = fioGetAttrib(spec, scratch);
      if (rc != 0) return rc;
      *attrib = scratch;
    }
    if (!fioIsFilesizeSupported(*attrib)) {
      trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                  "fioOpen(): File '%s' is too large to be backed up, size exceeds the maximum "
                  "supported by the filesystem.\n", safe(fmGetFullName(spec)));
      return RC_FILE_TOO_LARGE;
    }
    // Nothing is looked up before a read: the blocks' own opens answer for
    // an object that is gone (not found) or cannot be read (access denied).
    return 0;
  }
  if (*mode == FIO_OPEN_REPLACE && isFileClass(c)) {
    if (fioCheckAccess(spec, FIO_ACCESS_WRITE) == RC_ACCESS_DENIED) return RC_ACCESS_DENIED;
  } else if (*mode == FIO_OPEN_NEW && isFileClass(c)) {
    if (fioCheckAccess(spec, FIO_ACCESS_EXISTS) == 0) return RC_OBJ_EXISTS;
  } else if (*mode == FIO_OPEN_FORCE) {
    if ((isFileClass(c) || c == FIO_CLASS_DIR) &&
        fioCheckAccess(spec, FIO_ACCESS_WRITE) == RC_ACCESS_DENIED) {
      if (fioGetAttrib(spec, saved) != 0 || fioSetAttribNormal(spec) != 0) return RC_ACCESS_DENIED;
      *cleared = true;
    }
    *mode = FIO_OPEN_REPLACE;
  }
  return 0;
}

// Opens the handle's object; create: HlCreateNew rather than HlOpen
// (unnamed: the file made without a name).
int openObject(FioHandle *h, Num64 *size, bool create, bool unnamed = false) {
  auto open = [h, size, create, unnamed] {
    return create ? HlCreateNew(h->spec, recordOf(h), &h->object, unnamed)
                  : HlOpen(h->spec, recordOf(h), h->mode, size, &h->object);
  };
  int rc = open();
  if (rc == RC_NOT_FOUND && isRestore(h->mode)) {
    // The object's directory is missing: make it, then try once more.
    FileSpec *copy = fioCopySpec(h->spec);
    if (!copy) return RC_NO_MEMORY;
    // A directory that cannot be made is the object's failure: its code
    // says why (refused, not a directory, too long), where a second open
    // would only say "not found".
    const int made = fioMkDirPath(copy, nullptr);
    fmDeleteFileSpec(copy);
    if (made != 0) return made;
    rc = open();
  }
  if (rc == 0) h->flags |= FIO_HF_OBJECT_OPEN;
  return rc;
}

FioHandle *newHandle(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, bool noRecord) {
  auto *h = static_cast<FioHandle *>(VDMEM_CALLOC(1, sizeof(FioHandle)));
  if (!h) return nullptr;
  h->marker = FIO_HANDLE_MARKER;
  h->mode = mode;
  h->spec = spec;
  h->flags = FIO_HF_DATA_PENDING | (noRecord && !attrib ? FIO_HF_NO_RECORD : 0);
  if (attrib) h->attrib = *attrib;
  return h;
}

void freeHandle(FioHandle *h) {
  h->marker = kDeadMarker;
  VDMEM_FREE(h);
}

} // namespace

namespace {

int openNew(FileSpec *spec, const FioAttrib *attrib, FioHandle **handle, bool unnamed) {
  if (!attrib || !isFileClass(fioAttribClass(attrib))) return fioOpen(spec, attrib, FIO_OPEN_NEW, handle);
  *handle = nullptr;
  FioHandle *h = newHandle(spec, attrib, FIO_OPEN_NEW, false);
  if (!h) return RC_NO_MEMORY;
  int rc = openObject(h, nullptr, true, unnamed);
  if (rc != 0) {
    freeHandle(h);
    return rc;
  }
  *handle = h;
  return 0;
}

} // namespace

int fioOpenNew(FileSpec *spec, const FioAttrib *attrib, FioHandle **handle) {
  return openNew(spec, attrib, handle, false);
}

int fioOpenUnnamed(FileSpec *spec, const FioAttrib *attrib, FioHandle **handle) {
  return openNew(spec, attrib, handle, true);
}

void fioNameOnClose(FioHandle *h, const char *name, int *took) {
  if (valid(h) && (h->flags & FIO_HF_OBJECT_OPEN)) HlNameOnClose(h->object, name, took);
}

int fioOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, FioHandle **handle) {
  *handle = nullptr;
  FioAttrib scratch{}, saved{};
  bool cleared = false;
  bool noRecord = attrib == nullptr;
  int rc = checkBeforeOpen(spec, &attrib, &scratch, &mode, &saved, &cleared);
  if (rc != 0) return rc;
  FioHandle *h = newHandle(spec, attrib, mode, noRecord);
  if (!h) rc = RC_NO_MEMORY;
  if (h) {
    Num64 size{};
    rc = openObject(h, &size, false);
  }
  if (rc != 0) {
    // Best effort: the attributes cleared for the open are put back on a path that already fails.
    if (cleared) static_cast<void>(FIOChgAttrib(spec, &saved));

    if (h) freeHandle(h);
    return rc;
  }
  *handle = h;
  return 0;
}

// ---- Reading ----

namespace {

// Opens the next block that the object has; false at the end of the table.
bool openNextBlock(FioHandle *h, uint8_t *buffer, uint32_t *count, int *rc) {
  while (true) {
    const FioHandlerRow &r = kRows[h->row];
    if (r.readMode == FIO_IO_END) return false;
    if (!rowApplies(r, h)) {
      h->row++;
      continue;
    }
    Num64 size{};
    void *stream = nullptr;
    *rc = r.open(h->spec, recordOf(h), h->mode, &size, &stream, h->object);
    if (*rc != 0) return false;
    if (Num64ToU64(size) == 0) {
      if (stream) r.close(stream);
      h->row++;
      continue;
    }
    h->stream = stream;
    h->remaining = Num64ToU64(size);
    h->flags |= FIO_HF_STREAM_OPEN;
    if (!(h->flags & FIO_HF_VERSION_DONE)) {
      buffer[(*count)++] = FIO_STREAM_VERSION;
      h->flags |= FIO_HF_VERSION_DONE;
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "fioRead(): dbHdr version set to '%d' on File '%s' .\n",
                 FIO_STREAM_VERSION, safe(fmGetFullName(h->spec)));
    }
    return true;
  }
}

// A streamed block: header, then the handler reads into the caller's buffer.
int readStreamed(FioHandle *h, uint8_t *buffer, uint32_t length, uint32_t *count, bool *finished) {
  const FioHandlerRow &r = kRows[h->row];
  if (!(h->flags & FIO_HF_HEADER_DONE)) {
    putBlockHeader(buffer + *count, r.type, h->remaining);
    *count += FIO_BLOCK_HEADER;
    h->flags |= FIO_HF_HEADER_DONE;
    if (*count == length) return 0;
  }
  uint32_t room = length - *count;
  uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(h->remaining, room));
  uint32_t got = 0;
  int rc = r.read(h->stream, buffer + *count, want, &got);
  if (rc != 0 && rc != RC_FINISHED) {
    trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20525_FIOREAD, r.type, rc);
    return rc;
  }
  if (got > want) fioAssertFailed("bytesRead <= bufferLen", __FILE__, __LINE__);
  h->remaining -= got;
  *count += got;
  if (h->remaining == 0) {
    *finished = true;
  } else if (got == 0 || rc == RC_FINISHED) {
    // The object ended before the size its header announced: the stream
    // would be corrupt from here on.
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioRead(): '%s' ended %llu bytes before the size of its block type %d.\n",
                safe(fmGetFullName(h->spec)), static_cast<unsigned long long>(h->remaining), r.type);
    return FIO_RC_READ_ERROR;
  }
  return 0;
}

// A buffered block: one read call fills the buffer and gives the size.
int readBuffered(FioHandle *h, uint8_t *buffer, uint32_t length, uint32_t *count, bool *finished) {
  const FioHandlerRow &r = kRows[h->row];
  if (!(h->flags & FIO_HF_HEADER_DONE)) {
    if (!ensureBuffer(h)) return RC_NO_MEMORY;
    uint32_t got = 0;
    int rc = r.read(h->stream, h->buffer, static_cast<uint32_t>(FIO_STREAM_BUFFER), &got);
    if (rc != 0 && rc != RC_FINISHED) {
      trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20525_FIOREAD, r.type, rc);
      return rc;
    }
    if (got > FIO_STREAM_BUFFER) fioAssertFailed("bytesRead <= bufferLen", __FILE__, __LINE__);
    if (got == 0) {
      *finished = true;
      return 0;
    }
    h->remaining = got;
    putBlockHeader(buffer + *count, r.type, got);
    *count += FIO_BLOCK_HEADER;
    h->bufferPos = 0;
    h->flags |= FIO_HF_HEADER_DONE;
  }
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(h->remaining, length - *count));
  if (n > length - *count) fioAssertFailed("bytesToCpy <= bufferLen", __FILE__, __LINE__);
  std::memcpy(buffer + *count, h->buffer + h->bufferPos, n);
  h->bufferPos += n;
  h->remaining -= n;
  *count += n;
  // The next call asks the handler again; it then has nothing more.
  if (h->remaining == 0) h->flags &= ~FIO_HF_HEADER_DONE;
  return 0;
}

} // namespace

int fioRead(FioHandle *h, uint8_t *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  if (!valid(h)) {
    trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20524_FIOREAD);
    return RC_BAD_HANDLE;
  }
  if (!isReadMode(h->mode)) return RC_ACCESS_DENIED;
  if (length < FIO_BLOCK_HEADER) return 0;
  while (length - *count >= FIO_BLOCK_HEADER) {
    if (!(h->flags & FIO_HF_STREAM_OPEN)) {
      int rc = 0;
      if (!openNextBlock(h, buffer, count, &rc)) {
        if (rc != 0) return rc;
        break;
      }
      continue;
    }
    bool finished = false;
    int rc = kRows[h->row].readMode == FIO_IO_STREAM ? readStreamed(h, buffer, length, count, &finished)
                                                      : readBuffered(h, buffer, length, count, &finished);
    if (rc != 0) return rc;
    if (finished) {
      rc = closeStream(h);
      if (rc != 0) return rc;
      h->row++;
    }
  }
  return *count == 0 ? RC_FINISHED : 0;
}

// ---- Writing ----

namespace {

// Takes the version byte; 0, or 150 for a version this client does not know.
int takeVersion(FioHandle *h, uint8_t v) {
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "fioWrite(): File '%s': Obtained Data Main Header\n\n   SDB Version = '%02x' \n\n",
             safe(fmGetFullName(h->spec)), v);
  if (v < 1 || v > FIO_STREAM_VERSION) {
    trLogMsg(__FILE__, __LINE__, TF_FILEOPS, MSG_20527_FIOWRITE, static_cast<int>(v),
             safe(fmGetFullName(h->spec)));
    return RC_UNKNOWN_STREAM_VERSION;
  }
  h->version = v;
  h->headerLen = static_cast<uint8_t>(v == 1 ? FIO_BLOCK_HEADER_V1 : FIO_BLOCK_HEADER);
  h->headerGot = 0;
  std::memset(h->header, 0, sizeof h->header);
  h->flags |= FIO_HF_VERSION_DONE;
  return 0;
}

// A complete header: the row of its type becomes current.
int startBlock(FioHandle *h, uint32_t bytesLeft) {
  uint8_t type = h->header[0];
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "fioWrite(): Obtained Complete Data Block Header:\n\n   SDB Version    =  '%02x'    \n"
             "   SDB Type       =  '%02x'    \n\n", h->version, type);
  uint32_t row = fioFindHandlerRow(type);
  if ((h->flags & FIO_HF_STREAM_OPEN) && row != h->row) {
    int rc = closeStream(h);
    if (rc != 0) {
      trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20528_FIOWRITE, kRows[h->row].type, rc);
      return rc;
    }
  }
  h->row = row;
  h->remaining = h->version == 1 ? be32(h->header + 1)
                                 : (static_cast<uint64_t>(be32(h->header + 1)) << 32) | be32(h->header + 5);
  h->headerGot = 0;
  h->flags |= FIO_HF_HEADER_DONE;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "fioWrite(): Finished processing data block header\n\n    Max SDB Stream Size = %u.%u\n\n",
             static_cast<unsigned>(h->remaining >> 32), static_cast<unsigned>(h->remaining));
  if (type == FIO_BLOCK_EOF) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioWrite(): Unrecoverable error: %d Bytes left in receive buffer with a BLOCK_EOF sdb "
                "type.\n\n", static_cast<int>(bytesLeft));
    return RC_SYSTEM_ERROR;
  }
  const FioHandlerRow &r = kRows[row];
  // A buffered block must fit its buffer: a larger one is refused whole.
  if (r.writeMode == FIO_IO_BUFFER && h->remaining > FIO_STREAM_BUFFER) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioWrite(): Block type %d of '%s' announces %llu bytes, more than its %u byte buffer.\n",
                type, safe(fmGetFullName(h->spec)), static_cast<unsigned long long>(h->remaining),
                static_cast<unsigned>(FIO_STREAM_BUFFER));
    return RC_PROTOCOL_VIOLATION;
  }
  if (type == FIO_BLOCK_DATA) {
    h->flags &= ~FIO_HF_DATA_PENDING;
  } else if (r.type != FIO_BLOCK_SECURITY && r.type != FIO_BLOCK_UNKNOWN &&
             (h->flags & FIO_HF_DATA_PENDING) && objectIsFile(h)) {
    // Named streams need their file to exist first.
    int rc = fioCreateFileData(h);
    if (rc != 0) return rc;
  }
  return 0;
}

int openForWrite(FioHandle *h) {
  if (h->flags & FIO_HF_STREAM_OPEN) return 0;
  const FioHandlerRow &r = kRows[h->row];
  void *stream = nullptr;
  int rc = r.open(h->spec, recordOf(h), h->mode, nullptr, &stream, h->object);
  if (rc != 0) return rc;
  h->stream = stream;
  h->flags |= FIO_HF_STREAM_OPEN;
  return 0;
}

// A file's data: a piece that ends the block with nothing gathered before it
// (a small file's whole data, in the usual case) goes to the host as it
// is; the rest is gathered into aligned pieces of kDataPiece (see there),
// and what is left when the block ends is written then.
int writeFileData(FioHandle *h, const uint8_t *data, uint32_t n, uint32_t *used) {
  int rc = openForWrite(h);
  if (rc != 0) return rc;
  if (h->stream && n > 0) {
    const bool ends = n == h->remaining;
    if (ends && h->bufferPos == 0) {
      rc = putAll(h, data, n);
    } else {
      uint32_t done = 0;
      while (rc == 0 && done < n) {
        if (h->bufferPos == 0 && n - done >= kDataPiece) {
          // Whole pieces straight from the caller: nothing to gather.
          rc = putAll(h, data + done, kDataPiece);
          done += kDataPiece;
          continue;
        }
        if (!ensureBuffer(h)) return RC_NO_MEMORY;
        const uint32_t take = std::min(n - done, kDataPiece - h->bufferPos);
        std::memcpy(h->buffer + h->bufferPos, data + done, take);
        h->bufferPos += take;
        done += take;
        if (h->bufferPos == kDataPiece) rc = flushData(h);
      }
      if (rc == 0 && ends) rc = flushData(h);
    }
    if (rc != 0) {
      h->bufferPos = 0;
      return rc;
    }
  }
  *used = n;
  h->remaining -= n;
  if (h->remaining == 0) h->flags &= ~FIO_HF_HEADER_DONE;
  return 0;
}

int writeStreamed(FioHandle *h, const uint8_t *data, uint32_t n, uint32_t *used) {
  if (isDataRow(h)) return writeFileData(h, data, n, used);
  const FioHandlerRow &r = kRows[h->row];
  int rc = openForWrite(h);
  if (rc != 0) return rc;
  uint32_t written = n;
  if (h->stream && n > 0) {
    written = 0;
    rc = r.write(h->stream, data, n, &written);
    if (rc != 0) {
      trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20529_FIOWRITE, r.type, rc);
      return rc;
    }
    if (written > n) fioAssertFailed("bytesWritten <= bufferLen", __FILE__, __LINE__);
    if (written == 0) return FIO_RC_DISK_FULL;  // no progress would loop for ever
  }
  *used = written;
  h->remaining -= written;
  if (h->remaining == 0) h->flags &= ~FIO_HF_HEADER_DONE;
  return 0;
}

int writeBuffered(FioHandle *h, const uint8_t *data, uint32_t n, uint32_t *used) {
  const FioHandlerRow &r = kRows[h->row];
  if (!ensureBuffer(h)) return RC_NO_MEMORY;
  int rc = openForWrite(h);
  if (rc != 0) return rc;
  std::memcpy(h->buffer + h->bufferPos, data, n);
  h->bufferPos += n;
  h->remaining -= n;
  *used = n;
  if (h->remaining != 0) return 0;
  if (h->stream) {
    uint32_t written = 0;
    rc = r.write(h->stream, h->buffer, h->bufferPos, &written);
    if (rc != 0) {
      trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20529_FIOWRITE, r.type, rc);
      return rc;
    }
    if (written != h->bufferPos) return FIO_RC_DISK_FULL;
  }
  h->bufferPos = 0;
  h->flags &= ~FIO_HF_HEADER_DONE;
  return 0;
}

} // namespace

int fioWrite(FioHandle *h, const uint8_t *data, uint32_t length, uint32_t *count) {
  *count = 0;
  if (!valid(h)) {
    trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20526_FIOWRITE);
    return RC_BAD_HANDLE;
  }
  if (!isWriteMode(h->mode)) return RC_ACCESS_DENIED;
  uint32_t used = 0;
  if (!(h->flags & FIO_HF_VERSION_DONE)) {
    if (length == 0) return 0;
    int rc = takeVersion(h, data[0]);
    if (rc != 0) return rc;
    used = 1;
  }
  while (true) {
    if (!(h->flags & FIO_HF_HEADER_DONE)) {
      if (used == length) break;
      uint32_t n = std::min<uint32_t>(h->headerLen - h->headerGot, length - used);
      std::memcpy(h->header + h->headerGot, data + used, n);
      h->headerGot = static_cast<uint8_t>(h->headerGot + n);
      used += n;
      if (h->headerGot < h->headerLen) {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioWrite(): Incomplete Data Block Header, returning.\n");
        break;
      }
      *count = used;
      int rc = startBlock(h, length - used);
      if (rc != 0) return rc;
    }
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(h->remaining, length - used));
    uint32_t took = 0;
    int rc = 0;
    switch (kRows[h->row].writeMode) {
      case FIO_IO_STREAM: rc = writeStreamed(h, data + used, n, &took); break;
      case FIO_IO_BUFFER: rc = writeBuffered(h, data + used, n, &took); break;
      default:
        took = n;
        h->remaining -= n;
        if (h->remaining == 0) h->flags &= ~FIO_HF_HEADER_DONE;
    }
    used += took;
    *count = used;
    if (kRows[h->row].type == FIO_BLOCK_DATA) h->dataWritten += took;
    if (rc != 0) return rc;
    if (used == length && (h->flags & FIO_HF_HEADER_DONE)) break;
  }
  *count = used;
  return 0;
}

uint32_t fioWriteRoom(FioHandle *h, uint8_t **at) {
  *at = nullptr;
  if (!valid(h) || !isWriteMode(h->mode) || !(h->flags & FIO_HF_HEADER_DONE) || !isDataRow(h) || h->remaining == 0)
    return 0;
  // A data block that cannot be opened, or has no stream to write to, goes
  // through fioWrite, which reports or drops its bytes.
  if (openForWrite(h) != 0 || !h->stream || !ensureBuffer(h)) return 0;
  *at = h->buffer + h->bufferPos;
  return static_cast<uint32_t>(std::min<uint64_t>(kDataPiece - h->bufferPos, h->remaining));
}

int fioWriteLanded(FioHandle *h, uint32_t n) {
  uint8_t *at = nullptr;
  if (n > fioWriteRoom(h, &at)) return valid(h) ? RC_INVALID_PARM : RC_BAD_HANDLE;
  if (n == 0) return 0;
  h->bufferPos += n;
  if (h->bufferPos == kDataPiece || n == h->remaining) {
    const int rc = flushData(h);
    if (rc != 0) return rc;
  }
  h->remaining -= n;
  h->dataWritten += n;
  if (h->remaining == 0) h->flags &= ~FIO_HF_HEADER_DONE;
  return 0;
}

bool fioStreamWhole(const FioHandle *h) {
  if (!valid(h)) return false;
  if (h->headerGot > 0 || ((h->flags & FIO_HF_HEADER_DONE) && h->remaining > 0)) return false;
  if ((h->flags & FIO_HF_NO_RECORD) || !isFileClass(classOf(h))) return true;
  // The record's size counts an "AFP_Resource" stream in, which travels in
  // a block of its own.
  const uint64_t size = Num64ToU64(h->attrib.size);
  return h->dataWritten == size || h->dataWritten == size - std::min<uint64_t>(size, fioDepGet32(h->attrib.dep, kDepAfpResource));
}

// ---- Rewind and close ----

int fioCreateFileData(FioHandle *h) {
  if (!valid(h)) return RC_BAD_HANDLE;
  const FioHandlerRow &r = kRows[fioFindHandlerRow(FIO_BLOCK_DATA)];
  void *stream = nullptr;
  int rc = r.open(h->spec, recordOf(h), h->mode, nullptr, &stream, h->object);
  if (rc == 0 && stream) rc = r.close(stream);
  h->flags &= ~FIO_HF_DATA_PENDING;
  return rc;
}

int fioRewind(FioHandle *h) {
  if (!valid(h)) {
    trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20530_FIOREWIND);
    return RC_BAD_HANDLE;
  }
  closeStream(h);
  if (h->flags & FIO_HF_OBJECT_OPEN) {
    h->flags &= ~FIO_HF_OBJECT_OPEN;
    int rc = HlClose(h->object);
    h->object = nullptr;
    if (rc != 0) return rc;
  }
  Num64 size{};
  int rc = HlOpen(h->spec, recordOf(h), h->mode, &size, &h->object);
  if (rc != 0) return rc;
  h->row = 0;
  h->headerGot = 0;
  h->flags &= ~(FIO_HF_STREAM_OPEN | FIO_HF_VERSION_DONE | FIO_HF_HEADER_DONE);
  h->flags |= FIO_HF_OBJECT_OPEN;
  freeBuffer(h);
  if (TR_FILEOPS) trPrintMsgIf(__FILE__, __LINE__, TF_FILEOPS, MSG_20531_FIOREWIND, safe(fmGetFullName(h->spec)));
  return 0;
}

int fioGetOpenAttrib(FioHandle *h, FioAttrib *attrib) {
  if (!valid(h)) return RC_BAD_HANDLE;
  const HlObject *o = (h->flags & FIO_HF_OBJECT_OPEN) ? h->object : nullptr;
  // The data block's handle, or the one its open left to it (an empty
  // file's, which no data block took).
  const HANDLE file = !o || o->marker != HL_OBJECT_MARKER ? INVALID_HANDLE_VALUE
                      : o->written != INVALID_HANDLE_VALUE ? o->written
                                                           : o->made;
  if (file == INVALID_HANDLE_VALUE) return fioGetAttrib(h->spec, attrib);
  return fioGetAttribOpen(h->spec, file, o->streamsSeen, attrib);
}

int fioClose(FioHandle *h) {
  if (!valid(h)) {
    trPrintMsgIf(__FILE__, __LINE__, traceFlag(), MSG_20532_FIOCLOSE);
    return RC_BAD_HANDLE;
  }
  // The handler's close answers nothing the caller acts on, but data
  // gathered and not written is a failure.
  const int flushed = (h->flags & FIO_HF_STREAM_OPEN) ? flushData(h) : 0;
  closeStream(h);
  int rc = flushed;
  if (rc == 0 && isRestore(h->mode) && (h->flags & FIO_HF_DATA_PENDING) && objectIsFile(h) &&
      (h->flags & FIO_HF_OBJECT_OPEN))
    rc = fioCreateFileData(h);
  if (h->flags & FIO_HF_OBJECT_OPEN) {
    // A failure before is not hidden by a close that went well.
    int closeRc = HlClose(h->object);
    if (closeRc != 0) rc = closeRc;
  }
  freeBuffer(h);
  h->marker = kDeadMarker;
  VDMEM_FREE(h);
  return rc;
}
