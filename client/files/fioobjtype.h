// The object-type word of an attribute record (FioAttrib::objType, and the
// same 16 bits in the generic block of the object's attribute data): four
// 3-bit fields from the low end.
//
//   bits 0-2  class: what the object is on disk (file, directory, ...)
//   bits 3-5  subclass: how the backup and restore engines handle it
//   bits 6-8  flags
//   bits 9-11 the form field, 1 for every object this client describes
//
// The file layer, the backup decisions, the transaction list, the sending of
// object data and the restore read the word only through these names.
#pragma once

#include <cstdint>

// ---- Class (bits 0-2) ----
constexpr uint16_t FIO_CLASS_MASK = 0x0007;
constexpr uint16_t FIO_CLASS_FILE = 1;
constexpr uint16_t FIO_CLASS_DIR = 2;
constexpr uint16_t FIO_CLASS_FILELIKE = 4;  // a further class the data stream treats like a file
constexpr uint16_t FIO_CLASS_NONE = 6;      // no valid class: the lookup failed; selective backup skips it

// ---- Subclass (bits 3-5), kept in place (not shifted down) ----
constexpr unsigned FIO_SUBCLASS_SHIFT = 3;
constexpr uint16_t FIO_SUBCLASS_MASK = 0x0038;
constexpr uint16_t FIO_SUBCLASS_ORDINARY = 0x0008;  // 1: an ordinary file or directory
constexpr uint16_t FIO_SUBCLASS_ALONE = 0x0010;     // 2: backed up as its own kind, restored one at a time
constexpr uint16_t FIO_SUBCLASS_DIR3 = 0x0018;      // 3: backed up as a directory
constexpr uint16_t FIO_SUBCLASS_DIR4 = 0x0020;      // 4: backed up as a directory
constexpr uint16_t FIO_SUBCLASS_SPECIAL = 0x0028;   // 5: backed up as its own kind; no change check while sent
constexpr uint16_t FIO_SUBCLASS_REFUSED = 0x0030;   // 6: selective backup refuses it with a message

// ---- Flags (bits 6-8) ----
constexpr uint16_t FIO_OBJFLAG_WALK = 0x0040;         // bit 6: a directory the backup walk descends into
constexpr uint16_t FIO_OBJFLAG_NO_SELECTIVE = 0x0080; // bit 7: selective backup and archive skip it
constexpr uint16_t FIO_OBJFLAG_FILELIKE = 0x0100;     // bit 8: restored like a file whatever its class

// ---- Form field (bits 9-11) ----
constexpr uint16_t FIO_OBJFORM_MASK = 0x0E00;
constexpr uint16_t FIO_OBJFORM_LOCAL = 0x0200;  // 1: set by the file layer for every local object

// ---- Whole words the file layer sets ----
constexpr uint16_t FIO_OBJTYPE_FILE = FIO_OBJFORM_LOCAL | FIO_OBJFLAG_WALK | FIO_SUBCLASS_ORDINARY | FIO_CLASS_FILE;
constexpr uint16_t FIO_OBJTYPE_DIR = FIO_OBJFORM_LOCAL | FIO_OBJFLAG_WALK | FIO_SUBCLASS_ORDINARY | FIO_CLASS_DIR;
constexpr uint16_t FIO_OBJTYPE_INVALID = FIO_OBJFLAG_NO_SELECTIVE | FIO_CLASS_NONE;  // left when the lookup fails

// The values other clients and the server know these words by.
static_assert(FIO_OBJTYPE_FILE == 0x249 && FIO_OBJTYPE_DIR == 0x24A && FIO_OBJTYPE_INVALID == 134);
static_assert((FIO_CLASS_MASK | FIO_SUBCLASS_MASK | 0x01C0 | FIO_OBJFORM_MASK) == 0x0FFF);
static_assert((FIO_CLASS_MASK & FIO_SUBCLASS_MASK) == 0 && (FIO_SUBCLASS_MASK & 0x01C0) == 0);
static_assert(FIO_SUBCLASS_ALONE >> FIO_SUBCLASS_SHIFT == 2 && FIO_SUBCLASS_SPECIAL >> FIO_SUBCLASS_SHIFT == 5);

// The class and the subclass bits of an object type word, in place.
[[nodiscard]] inline uint16_t fioObjClass(uint16_t objType) { return objType & FIO_CLASS_MASK; }
[[nodiscard]] inline uint16_t fioObjSubclass(uint16_t objType) { return objType & FIO_SUBCLASS_MASK; }
