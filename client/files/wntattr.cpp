// Server attribute translation: the stored attribute data of one object (the
// outer blob of forms 1, 2, 5 and 6, and inside it this client's dependent
// block of forms 0 to 3 or another platform's DOS attributes) turned into the
// attribute record. Every offset and length comes from the server and is
// checked against the data it points into before a byte is read; a block is
// never filled past its 119 bytes.

#include "wntattr.h"

#include "ntutil.h"
#include "procopts.h"
#include "trace.h"
#include "vdrc.h"
#include "winapi.h"

#include <cstring>

namespace {

// Form 3 is the block itself; the older forms end with a short name.
constexpr size_t kOld2Fixed = kDepOld2ShortName;    // bytes 0-88
constexpr size_t kOld01Fixed = kDepOld01ShortName;  // bytes 0-52

// Where another platform's data keep the DOS attributes, time and date.
struct IndepLayout {
  size_t attrs;
  size_t time;
  size_t date;
};

uint16_t getLE16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool isHeaderForm56(int headerForm) {
  return headerForm == ATTR_BLOB_FORM5 || headerForm == ATTR_BLOB_FORM6;
}

// Picks the layout by platform and header form; 0, 922, or 122 for data
// that say nothing of their layout.
int pickIndepLayout(const uint8_t *data, size_t length, int platform, int headerForm,
                    IndepLayout *out) {
  if (platform == ATTR_PLATFORM_14) {
    *out = isHeaderForm56(headerForm) ? IndepLayout{1, 2, 4} : IndepLayout{0, 1, 3};
    return 0;
  }
  if (platform != ATTR_PLATFORM_13) return ATTR_RC_PLATFORM;
  if (!isHeaderForm56(headerForm)) {
    *out = IndepLayout{24, 14, 12};
    return 0;
  }
  if (length < 1) return RC_BAD_ATTRIB_DATA;
  if (data[0] == 1) {
    *out = IndepLayout{33, 23, 21};
    return 0;
  }
  if (data[0] == 2) {
    *out = IndepLayout{34, 24, 22};
    return 0;
  }
  return RC_BAD_ATTRIB_DATA;
}

// Copies the zero-terminated short name of an older form; the block's name
// field stays terminated whatever the data hold.
void copyShortName(uint8_t *block, const uint8_t *name, size_t available) {
  size_t n = 0;
  while (n < available && n < kDepShortNameSize - 1 && name[n] != 0) n++;
  std::memcpy(block + kDepShortName, name, n);
}

// Fills the block from an older form: the fixed bytes 1 to fixed-1, then
// the short name. 0, or 136 for data shorter than the fixed part or longer
// than the form allows.
int takeOlderForm(FioAttrib *attrib, const uint8_t *data, size_t length, size_t fixed) {
  if (length < fixed || length > fixed + kDepShortNameSize) return RC_PROTOCOL_VIOLATION;
  attrib->srvFlags |= FIO_SRVFLAG_OLD_FORM;
  attrib->dep[kDepForm] = FIO_DEP_FORM;
  std::memcpy(attrib->dep + 1, data + 1, fixed - 1);
  copyShortName(attrib->dep, data + fixed, length - fixed);
  return 0;
}

// The stored size in the blob: two big-endian words for forms 5 and 6.
Num64 blobSize56(const uint8_t *blob) {
  return Make64(GetFour(blob + kBlob56SizeHi), GetFour(blob + kBlob56SizeLo));
}

// Hands the platform part to the translation its record kind asks for. Data
// the translation cannot use leave the block cleared, and the object is
// still listed; only data that break their own lengths refuse the blob.
int translatePlatformPart(FioAttrib *attrib, const uint8_t *part, size_t partLen, int blobForm) {
  int rc = attrib->recordKind == FIO_KIND_WINNT
               ? transSrvAttribDep(nullptr, attrib, part, partLen)
               : transSrvAttribIndep(attrib->dep, part, partLen, attrib->size, attrib->recordKind,
                                     blobForm);
  return rc == RC_PROTOCOL_VIOLATION ? rc : 0;
}

int takeBlob56(FioAttrib *attrib, const uint8_t *blob, size_t length, int clientType) {
  if (length < kBlob56HeaderSize) return RC_PROTOCOL_VIOLATION;
  uint8_t version = blob[kBlob56Version];
  if (!(version == 1 || (version == 2 && clientType != ctGUIBackup))) return RC_BAD_ATTRIB_DATA;
  size_t partOff = blob[kBlob56PlatOff];
  size_t partLen = GetTwo(blob + kBlob56PlatLen);
  if (partOff > length || partLen > length - partOff) return RC_PROTOCOL_VIOLATION;
  attrib->recordKind = blob[kBlob56Kind];
  attrib->fsType = blob[kBlob56FsType];
  attrib->version = version;
  attrib->size = blobSize56(blob);
  attrib->objType = GetTwo(blob + kBlob56ObjType);
  uint32_t carried = ATTR_BLOB_FLAG_MASK << ATTR_BLOB_FLAG_SHIFT;
  attrib->srvFlags = (attrib->srvFlags & ~carried) |
                     ((blob[kBlob56Flags] & ATTR_BLOB_FLAG_MASK) << ATTR_BLOB_FLAG_SHIFT);
  return translatePlatformPart(attrib, blob + partOff, partLen, blob[kBlobForm]);
}

int takeBlob12(FioAttrib *attrib, const uint8_t *blob, size_t length) {
  if (length < kBlob12Plat) return RC_PROTOCOL_VIOLATION;
  size_t partLen = blob[kBlob12PlatLen];
  if (partLen > length - kBlob12Plat) return RC_PROTOCOL_VIOLATION;
  attrib->srvFlags |= FIO_SRVFLAG_OLD_FORM;
  attrib->srvFlags &= ~(ATTR_BLOB_FLAG_MASK << ATTR_BLOB_FLAG_SHIFT);
  attrib->recordKind = blob[kBlob12Kind];
  attrib->fsType = blob[kBlob12FsType];
  attrib->version = FIO_RECORD_VERSION;
  attrib->size = Make64Lo(GetFour(blob + kBlob12Size));
  attrib->objType = GetTwo(blob + kBlob12ObjType);
  return translatePlatformPart(attrib, blob + kBlob12Plat, partLen, blob[kBlobForm]);
}

}  // namespace

int transSrvAttribDep(void *context, FioAttrib *attrib, const uint8_t *data, size_t length) {
  (void)context;
  uint8_t form = length > 0 ? data[kDepForm] : 0xFF;
  int rc = RC_PROTOCOL_VIOLATION;
  std::memset(attrib->dep, 0, FIO_DEP_SIZE);
  if (form == FIO_DEP_FORM) {
    // Taken unchanged, but only in the block's own length: more would
    // overrun the record, less would leave fields the server never sent.
    if (length == FIO_DEP_SIZE) {
      std::memcpy(attrib->dep, data, FIO_DEP_SIZE);
      rc = 0;
    }
  } else if (form == DEP_FORM2) {
    rc = takeOlderForm(attrib, data, length, kOld2Fixed);
  } else if (form == DEP_FORM0 || form == DEP_FORM1) {
    rc = takeOlderForm(attrib, data, length, kOld01Fixed);
  } else {
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                "transSrvAttribDep(): Unknown Dep Attrib, setting to 0.\n");
    return 0;
  }
  if (rc != 0) {
    std::memset(attrib->dep, 0, FIO_DEP_SIZE);
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                "transSrvAttribDep(): Dep Attrib of form %u has %zu bytes, setting to 0.\n",
                static_cast<unsigned>(form), length);
  }
  return rc;
}

int transSrvAttribIndep(uint8_t *block, const uint8_t *data, size_t length, Num64 size,
                        int platform, int headerForm) {
  (void)size;
  std::memset(block, 0, FIO_DEP_SIZE);
  IndepLayout at{};
  int rc = pickIndepLayout(data, length, platform, headerForm, &at);
  if (rc != 0) return rc;
  size_t needed = at.attrs + 1;
  if (at.time + 2 > needed) needed = at.time + 2;
  if (at.date + 2 > needed) needed = at.date + 2;
  if (length < needed) return RC_PROTOCOL_VIOLATION;

  uint16_t dosTime = getLE16(data + at.time);
  uint16_t dosDate = getLE16(data + at.date);
  // A DOS stamp that does not convert leaves the three times zero; the DOS
  // fields keep what was stored.
  FILETIME local{}, utc{};
  if (DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &utc)) {
    fioDepPutTime(block, kDepCreateTime, utc);
    fioDepPutTime(block, kDepAccessTime, utc);
    fioDepPutTime(block, kDepWriteTime, utc);
  }
  block[kDepForm] = FIO_DEP_FORM;
  fioDepPut32(block, kDepWinAttrs, data[at.attrs]);
  fioDepPut16(block, kDepDosTime, dosTime);
  fioDepPut16(block, kDepDosDate, dosDate);
  return 0;
}

int copyWinAttrib(uint8_t *to, const uint8_t *from) {
  std::memcpy(to, from, FIO_DEP_SIZE);
  return static_cast<int>(FIO_DEP_SIZE);
}

int transSrvAttribBlob(FioAttrib *attrib, const uint8_t *blob, size_t length, int clientType) {
  int rc = RC_BAD_ATTRIB_DATA;
  uint8_t form = length > 0 ? blob[kBlobForm] : 0;
  if (length == 0)
    rc = RC_PROTOCOL_VIOLATION;
  else if (form == ATTR_BLOB_FORM5 || form == ATTR_BLOB_FORM6)
    rc = takeBlob56(attrib, blob, length, clientType);
  else if (form == ATTR_BLOB_FORM1 || form == ATTR_BLOB_FORM2)
    rc = takeBlob12(attrib, blob, length);
  // A refused blob leaves no block behind.
  if (rc == RC_PROTOCOL_VIOLATION) std::memset(attrib->dep, 0, FIO_DEP_SIZE);
  return rc;
}
