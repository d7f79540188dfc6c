// Query responses: what the server tells about one stored copy of an object
// in its replies to the backup and archive queries. This header holds the
// server attribute record; the response parsers that fill it come with the
// query verbs.
#pragma once

#include "numutils.h"
#include "vddate.h"

#include <cstdint>

// Object types of a stored copy.
constexpr uint8_t SRV_OBJ_FILE = 1;
constexpr uint8_t SRV_OBJ_DIR = 2;  // any other value is an aggregate

// Copy states of a backup response; archive responses are always active.
constexpr uint8_t SRV_STATE_ACTIVE = 1;
constexpr uint8_t SRV_STATE_INACTIVE = 2;

#pragma pack(push, 1)
struct SrvAttrib {
  Num64 objId;            // the server's id of this copy
  uint8_t state;          // SRV_STATE_*
  ServerDate insDate;     // when the copy was stored
  ServerDate secondDate;  // the response's second date
  uint8_t objType;        // SRV_OBJ_*
  RestoreOrder restOrder; // responses with two words fill the last two
};
#pragma pack(pop)
static_assert(sizeof(SrvAttrib) == 44, "the server attribute record is 44 bytes, packed");
