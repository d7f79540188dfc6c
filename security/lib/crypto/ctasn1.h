// The toolkit's small ASN.1 coder: flat templates decoded from BER into a
// record of item pointers (pointing into the input) and encoded from such a
// record as DER; the AlgorithmIdentifier and DigestInfo templates; tag and
// length parsing and writing. Every length read is checked against the input
// before use, and nested indefinite-length scans stop at a fixed depth.
#pragma once

#include <cstdint>

#include "ctoolkit.h"

constexpr uint32_t ASN_ANY = 29;  // any element, taken whole
constexpr uint32_t ASN_END = 30;  // end of the enclosing constructed item's members

// Nesting accepted inside an element that is taken whole with an indefinite
// length; far deeper than any structure the toolkit reads.
constexpr int ASN_MAX_DEPTH = 32;

// Longest element or encoding the encoder writes.
constexpr uint32_t ASN_MAX_ELEMENT = 32767;

using ASN_DecodeFn = uint32_t (*)(CT_Item *field, const unsigned char *contents, uint32_t len);
using ASN_EncodeFn = uint32_t (*)(const CT_Item *field, CT_Item *contents);

struct ASN_TemplateItem {
  uint32_t tag;  // identifier octet, ASN_ANY or ASN_END
  ASN_DecodeFn decode;
  ASN_EncodeFn encode;
  uint32_t field;
};

// Field routines: the element's contents as the item.
uint32_t ASN_DecodeField(CT_Item *field, const unsigned char *contents, uint32_t len);
uint32_t ASN_EncodeField(const CT_Item *field, CT_Item *contents);

// Records are arrays of item pointers indexed by field number.
constexpr uint32_t ASN_ALGID_OID = 1;
constexpr uint32_t ASN_ALGID_PARAMS = 2;
constexpr uint32_t ASN_ALGID_FIELDS = 3;
constexpr uint32_t ASN_DIGESTINFO_ALGID = 1;
constexpr uint32_t ASN_DIGESTINFO_DIGEST = 2;
constexpr uint32_t ASN_DIGESTINFO_FIELDS = 3;
extern const ASN_TemplateItem ASN_AlgorithmIdentifierTemplate[];
extern const ASN_TemplateItem ASN_DigestInfoTemplate[];

// Tag and length. Results are the toolkit's internal codes (5 bad form,
// 6 past the end of the input, 10 output too small).
uint32_t ASN_ParseTagLength(uint32_t *elementLen, uint32_t *identifier, uint32_t *extraIdBytes,
                            CT_Item *contents, const unsigned char *input, uint32_t available);
uint32_t ASN_WriteTagLength(unsigned char *out, uint32_t *outLen, uint32_t max,
                            uint32_t identifier, const unsigned char *extraId,
                            uint32_t extraIdLen, const unsigned char *contents,
                            uint32_t contentsLen);

// Decoding and encoding. Results are toolkit codes (524 malformed, 536
// output too small, 537 too long, 518 no memory, 520 misuse).
uint32_t ASN_DecodeTemplate(uint32_t *elementLen, const ASN_TemplateItem *tmpl, CT_Item **record,
                            const unsigned char *input, uint32_t inputLen);

struct ASN_Coder {
  unsigned char *out;   // caller's buffer, or NULL for a new buffer
  uint32_t *outLen;
  uint32_t max;
  CT_Item *newOut;      // receives a new buffer (freed with CT_Free)
  uint32_t options;
};
void ASN_InitCoder(ASN_Coder *coder);
void ASN_FreeCoder(ASN_Coder *coder);
uint32_t ASN_EncodeTemplate(ASN_Coder *coder, const ASN_TemplateItem *tmpl, CT_Item **record);
uint32_t ASN_EncodeToBuffer(unsigned char *out, uint32_t *outLen, uint32_t max,
                            const ASN_TemplateItem *tmpl, CT_Item **record);
uint32_t ASN_EncodeToNew(CT_Item *out, const ASN_TemplateItem *tmpl, CT_Item **record);
