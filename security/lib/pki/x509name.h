// Distinguished names as text: RFC 1485 style text ("CN = Web server, O =
// Example, C = US") to a DER Name and back, and attribute searches in a DER
// Name. Names come from peers: every length, tag, count and nesting depth is
// checked; results are new heap buffers the caller frees.
#pragma once

#include <cstdint>

// One attribute found in a Name: the last byte of its 2.5.4.x OID (3 = CN,
// 6 = C, 7 = L, 8 = ST, 10 = O, 11 = OU, 17 = PC) and a copy of its value.
struct X509_AttrRecord {
  uint32_t attr;
  char *value;
  uintptr_t reserved[2];
};

// Room for the attributes of one name in a certificate summary; a name with
// more attributes is refused.
constexpr int X509_MAX_NAME_ATTRS = 40;

// Result codes of text to DER.
constexpr int X509_NAME_BAD_QUOTE_SEMI = 1;   // unmatched quote while looking for ';'
constexpr int X509_NAME_BAD_RDN = 2;          // an RDN failed
constexpr int X509_NAME_BAD_QUOTE_COMMA = 3;  // unmatched quote while looking for ','
constexpr int X509_NAME_NO_EQUALS = 4;        // an AVA without '='
constexpr int X509_NAME_NO_MEMORY = 5;
constexpr int X509_NAME_BAD_COUNTRY = 6;      // country not printable or longer than 2
constexpr int X509_NAME_MALFORMED = -15;      // attribute search: malformed Name

int X509_1485ToDER(uint8_t **der, uint32_t *derLen, const char *text);
int X509_DERTo1485(const uint8_t *der, uint32_t derLen, char **text);

// Collects every attribute with a 2.5.4.x-form OID of oidLen bytes (sharing
// all but its last byte with oid) into records[0..capacity-1]. Values are
// texts: PrintableString, T61String, IA5String and UTF8String as they stand,
// BMPString and UniversalString as UTF-8. 0, or -15 for a malformed Name, a
// value of another type, one that does not decode or holds a NUL, or more
// attributes than capacity (records are then freed and cleared).
int FindAllAttrInName(X509_AttrRecord *records, int capacity, const uint8_t *name, uint32_t nameLen,
                      const uint8_t *oid, uint32_t oidLen);
// A copy of the first value of an attribute with this OID, as text in the
// way FindAllAttrInName gives it, or NULL (also when that value is of
// another type or does not decode).
char *X509_FindAttrInName(const uint8_t *name, uint32_t nameLen, const uint8_t *oid,
                          uint32_t oidLen);
// Frees the texts of records[0..count-1] and clears them.
void X509_FreeAttrRecords(X509_AttrRecord *records, int count);
