// Query responses as the file layer takes them: one backup or archive copy
// read from the server, its attribute data turned into the local attribute
// record with the server's facts, and the names' case restored from the
// case block. Responses whose attribute data this client cannot take are
// passed over. Never reads the attribute data beyond its descriptor.
#pragma once

#include "cuqrepos.h"
#include "ntfileio.h"

#include <cstddef>
#include <cstdint>

// Server flag bits the response readers set.
constexpr uint32_t QR_SRVFLAGS_SET = 0x3;

// 0 with one copy; 121 at the end of the list; the EndTxn reason; 136; a
// receive or client-type error. hl and ll hold QR_NAME_SIZE bytes.
[[nodiscard]] int cuGetBackQryResp(sessObj *s, int32_t *fsID, char *hl, char *ll, FioAttrib *attrib, SrvAttrib *srv);
// descr: nullptr, or QR_DESCR_SIZE bytes.
[[nodiscard]] int cuGetArchQryResp(sessObj *s, int32_t *fsID, char *hl, char *ll, FioAttrib *attrib, SrvAttrib *srv, char *descr);
// 0, 122 for a form or version this client does not take, 136 for data
// that do not fit their own fields, or the client type's error.
[[nodiscard]] int cuUnpackObjAttrib(FioAttrib *attrib, const uint8_t *attr, size_t attrLen);
// Restores the names' case in place from the attribute data's case block.
void cuApplyNameCase(const uint8_t *attr, size_t attrLen, char *hl, char *ll, uint8_t recordKind);
// transSrvAttribDep in the form the query parsers take as their callback.
[[nodiscard]] int transSrvAttribDep_wrap(void *context, FioAttrib *attrib, const uint8_t *data, size_t length);
