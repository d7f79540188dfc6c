// Server attribute translation: the attribute data the server keeps with
// every stored object, turned back into the local attribute record. Objects
// stored by this client carry the dependent-attribute block in one of its
// forms 0 to 3; objects of other platforms carry DOS attributes and a DOS
// date and time. Every offset and length read from the data is checked
// against the data's own length first; nothing is copied that does not fit.
#pragma once

#include "ntfileio.h"

#include <cstddef>
#include <cstdint>

// ---- Stored attribute data (the blob kept with the object) ----
// Outer forms, first byte of the blob (not to be confused with the
// dependent block's own form byte).
constexpr uint8_t ATTR_BLOB_FORM1 = 1;
constexpr uint8_t ATTR_BLOB_FORM2 = 2;
constexpr uint8_t ATTR_BLOB_FORM5 = 5;
constexpr uint8_t ATTR_BLOB_FORM6 = 6;

// Forms 5 and 6; numbers big-endian.
constexpr size_t kBlobForm = 0;         // 1: form
constexpr size_t kBlob56PlatOff = 2;    // 1: offset of the platform part from the blob's start
constexpr size_t kBlob56PlatLen = 3;    // 2: length of the platform part
constexpr size_t kBlob56Kind = 5;       // 1: record kind (22: this client platform)
constexpr size_t kBlob56FsType = 6;     // 1: file-system type
constexpr size_t kBlob56Version = 7;    // 1: record version, 1 or 2
constexpr size_t kBlob56SizeHi = 8;     // 4: object size, high word
constexpr size_t kBlob56SizeLo = 12;    // 4: object size, low word
constexpr size_t kBlob56ObjType = 16;   // 2: object type
constexpr size_t kBlob56Flags = 18;     // 1: bits 0-5 become server flag bits 5-10
constexpr size_t kBlob56HeaderSize = 19;

// Forms 1 and 2 (older); numbers big-endian.
constexpr size_t kBlob12PlatLen = 1;    // 1: length of the platform part
constexpr size_t kBlob12Kind = 2;       // 1: record kind
constexpr size_t kBlob12FsType = 3;     // 1: file-system type
constexpr size_t kBlob12Size = 4;       // 4: object size (no high word)
constexpr size_t kBlob12ObjType = 8;    // 2: object type
constexpr size_t kBlob12Plat = 10;      // the platform part

// Server flag bits that the blob's flag byte carries.
constexpr int ATTR_BLOB_FLAG_SHIFT = 5;
constexpr uint32_t ATTR_BLOB_FLAG_MASK = 0x3F;

// ---- This client's own platform part, by its form byte ----
constexpr uint8_t DEP_FORM0 = 0;
constexpr uint8_t DEP_FORM1 = 1;
constexpr uint8_t DEP_FORM2 = 2;
// Forms 0 and 1: block bytes 1-52, then the short name from byte 53.
constexpr size_t kDepOld01ShortName = 53;
// Form 2: block bytes 1-88, then the short name from byte 89.
constexpr size_t kDepOld2ShortName = 89;

// Platform codes of the clients whose data transSrvAttribIndep reads.
constexpr int ATTR_PLATFORM_13 = 13;
constexpr int ATTR_PLATFORM_14 = 14;

// Fills the record's dependent block from this client's own forms. 0 when
// taken, and for an unknown form (the block is cleared and the form logged);
// 136 when the data do not fit their form (cleared and logged too). The
// context is the query's and is not read.
[[nodiscard]] int transSrvAttribDep(void *context, FioAttrib *attrib, const uint8_t *data, size_t length);
// Builds a block from another platform's data: 0; 922 for a platform other
// than 13 or 14; 122 for platform-13 data of forms 5 and 6 whose first byte
// names no known layout; 136 when the data are too short for the fields
// read. The block stays cleared on every failure.
[[nodiscard]] int transSrvAttribIndep(uint8_t *block, const uint8_t *data, size_t length, Num64 size,
                        int platform, int headerForm);
// Copies one block to another; returns FIO_DEP_SIZE.
[[nodiscard]] int copyWinAttrib(uint8_t *to, const uint8_t *from);

// Reads the stored attribute data of one object (the bytes its descriptor
// covers) into the record's header and dependent block. 0 (also when the
// platform part could not be translated: the block is then cleared); 122 for
// a form or version the client type does not take; 136 when the blob is
// shorter than its header, its platform part lies outside it, or the part's
// length does not fit its own form.
[[nodiscard]] int transSrvAttribBlob(FioAttrib *attrib, const uint8_t *blob, size_t length, int clientType);
