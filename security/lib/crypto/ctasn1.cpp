// The ASN.1 template coder and the three digest identifier types that turn a
// digest algorithm into its DER AlgorithmIdentifier and back. Decoded items
// point into the caller's input; nothing is read before its length has been
// checked against what is left of the input, and nesting is bounded.

#include "ctasn1.h"

#include <cstring>
#include <vector>

#include "cthandler.h"

// ---- templates ------------------------------------------------------------

const ASN_TemplateItem ASN_AlgorithmIdentifierTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x06, ASN_DecodeField, ASN_EncodeField, ASN_ALGID_OID},
    {ASN_ANY, nullptr, nullptr, ASN_ALGID_PARAMS},
    {ASN_END, nullptr, nullptr, 0},
};

// The inner 0x30 is closed at once by ASN_END, so it counts as having no members: the whole
// identifier, header included, is passed through as one encoded element instead of being taken
// apart.
const ASN_TemplateItem ASN_DigestInfoTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x30, nullptr, nullptr, ASN_DIGESTINFO_ALGID},
    {ASN_END, nullptr, nullptr, 0},
    {0x04, ASN_DecodeField, ASN_EncodeField, ASN_DIGESTINFO_DIGEST},
    {ASN_END, nullptr, nullptr, 0},
};

// Points the field at the input without copying; the result lasts as long as the buffer that was
// decoded.
uint32_t ASN_DecodeField(CT_Item *field, const unsigned char *contents, uint32_t len) {
  field->data = const_cast<unsigned char *>(contents);
  field->len = len;
  return CT_OK;
}

uint32_t ASN_EncodeField(const CT_Item *field, CT_Item *contents) {
  *contents = *field;
  return CT_OK;
}

// ---- tag and length -------------------------------------------------------

uint32_t ASN_ParseTagLength(uint32_t *elementLen, uint32_t *identifier, uint32_t *extraIdBytes,
                            CT_Item *contents, const unsigned char *input, uint32_t available) {
  // Reads one header and finds the contents without looking inside. An indefinite length is
  // reported as *elementLen 0, which is unambiguous because a definite element has at least two
  // header bytes. For 30 82 01 0A the header takes 4 bytes, the contents 266, and *elementLen is
  // 270.
  if (available == 0) return CT_INT_INPUT_LEN;
  uint32_t pos = 0;
  uint32_t id = input[pos++];
  uint32_t extra = 0;
  // Low five bits all set mean the tag number follows in further bytes, the last of which has its
  // top bit clear. They are counted in extra but not decoded.
  if ((id & 0x1f) == 0x1f) {
    for (;;) {
      if (pos >= available) return CT_INT_INPUT_LEN;
      unsigned char b = input[pos++];
      ++extra;
      if (b <= 127) break;
    }
  }
  if (pos >= available) return CT_INT_INPUT_LEN;
  unsigned char first = input[pos++];
  uint32_t len = 0;
  bool indefinite = false;
  if (first < 0x80) {
    len = first;
  } else if (first == 0x80) {
    // Only a constructed element can have an indefinite length: a primitive one has no members by
    // which its end could be found.
    if ((id & 0x20) == 0) return CT_INT_BAD_DATA;
    indefinite = true;
  } else if (first == 0x81 || first == 0x82) {
    uint32_t n = first & 0x7f;
    // pos never exceeds available, so the subtraction cannot wrap; the same holds for the check of
    // len below.
    if (available - pos < n) return CT_INT_INPUT_LEN;
    for (uint32_t i = 0; i < n; ++i) len = (len << 8) | input[pos++];
  } else {
    return CT_INT_BAD_DATA;
  }
  *identifier = id;
  *extraIdBytes = extra;
  contents->data = const_cast<unsigned char *>(input + pos);
  if (indefinite) {
    contents->len = 0;
    *elementLen = 0;
    return CT_OK;
  }
  // By now the identifier and contents->data are already written, so they may be set even when the
  // call fails; *elementLen is not.
  if (len > available - pos) return CT_INT_INPUT_LEN;
  contents->len = len;
  *elementLen = pos + len;
  return CT_OK;
}

uint32_t ASN_WriteTagLength(unsigned char *out, uint32_t *outLen, uint32_t max,
                            uint32_t identifier, const unsigned char *extraId,
                            uint32_t extraIdLen, const unsigned char *contents,
                            uint32_t contentsLen) {
  uint32_t idLen = 1 + ((identifier & 0x1f) == 0x1f ? extraIdLen : 0);
  // Up to 127 the length fits in one byte, up to 255 it takes 0x81 and one byte, above that 0x82
  // and two. Contents of 200 bytes under a one-byte tag make 1 + 2 + 200 = 203.
  uint32_t lenLen = contentsLen < 128 ? 1 : contentsLen < 256 ? 2 : 3;
  uint64_t total = uint64_t(idLen) + lenLen + contentsLen;
  if (contentsLen > 0xffff) return CT_INT_SIZE;
  *outLen = uint32_t(total);
  // Without a buffer the call only measures. *outLen is also set before the check against max, so
  // a caller whose buffer is too small learns the size needed.
  if (out == nullptr) return 0;
  if (total > max) return CT_INT_OUTPUT_LEN;
  uint32_t pos = 0;
  out[pos++] = uint8_t(identifier);
  if (idLen > 1) {
    std::memcpy(out + pos, extraId, extraIdLen);
    pos += extraIdLen;
  }
  if (lenLen == 1) {
    out[pos++] = uint8_t(contentsLen);
  } else if (lenLen == 2) {
    out[pos++] = 0x81;
    out[pos++] = uint8_t(contentsLen);
  } else {
    out[pos++] = 0x82;
    out[pos++] = uint8_t(contentsLen >> 8);
    out[pos++] = uint8_t(contentsLen);
  }
  // With null contents only the header is written, though *outLen still counts the contents.
  if (contents != nullptr) std::memcpy(out + pos, contents, contentsLen);
  return 0;
}

// ---- decoding -------------------------------------------------------------

namespace {

// The tag < 256 test confines the flag check to real one-byte tags, so a larger marker value is
// not mistaken for a constructed one.
bool isConstructed(uint32_t tag) { return tag < 256 && (tag & 0x20) != 0; }

bool atEndOfContents(const unsigned char *p, uint32_t avail) {
  return avail >= 2 && p[0] == 0 && p[1] == 0;
}

// Measures an element whose length is indefinite by walking its members to
// the end-of-contents octets; nested indefinite members are walked the same
// way up to a fixed depth.
uint32_t measureElement(const unsigned char *in, uint32_t avail, uint32_t *len, int depth) {
  // The depth limit stops input made of nested indefinite elements from exhausting the stack.
  if (depth > ASN_MAX_DEPTH) return CT_ERR_BAD_DATA;
  uint32_t elemLen = 0, id = 0, extra = 0;
  CT_Item contents{};
  if (ASN_ParseTagLength(&elemLen, &id, &extra, &contents, in, avail) != 0)
    return CT_ERR_BAD_DATA;
  // A definite length already says where the element ends, so its members are not looked at.
  if (elemLen != 0 || !isConstructed(id)) {
    *len = elemLen;
    return CT_OK;
  }
  uint32_t pos = uint32_t(contents.data - in);
  for (;;) {
    // Must come before measuring a member, as two zero bytes would otherwise pass for an empty
    // element with tag 0. For 30 80 05 00 00 00, pos goes from 2 to 4, the end mark is found there
    // and the length is 6.
    if (atEndOfContents(in + pos, avail - pos)) {
      *len = pos + 2;
      return CT_OK;
    }
    uint32_t member = 0;
    uint32_t rc = measureElement(in + pos, avail - pos, &member, depth + 1);
    if (rc != CT_OK) return rc;
    pos += member;
  }
}

// Index just past an item and its members.
uint32_t skipItem(const ASN_TemplateItem *tmpl, uint32_t idx) {
  // An item with the constructed bit needs its own ASN_END even when it has no members; without it
  // the walk would run past the template. In ASN_DigestInfoTemplate, skipping index 1 gives 3 and
  // skipping index 0 gives 5.
  if (!isConstructed(tmpl[idx].tag)) return idx + 1;
  ++idx;
  while (tmpl[idx].tag != ASN_END) idx = skipItem(tmpl, idx);
  return idx + 1;
}

void storeField(const ASN_TemplateItem &item, CT_Item **record, const unsigned char *start,
                uint32_t len, const CT_Item &contents) {
  // record needs an entry for every field number in the template; a null entry means the caller
  // does not want that element.
  CT_Item *field = record[item.field];
  if (field == nullptr) return;
  // With a decode function the field gets the contents alone; without one it gets the complete
  // element, tag and length included.
  if (item.decode != nullptr) {
    item.decode(field, contents.data, contents.len);
  } else {
    field->data = const_cast<unsigned char *>(start);
    field->len = len;
  }
}

uint32_t decodeItem(const ASN_TemplateItem *tmpl, uint32_t *idx, CT_Item **record,
                    const unsigned char *in, uint32_t avail, uint32_t *used, int depth) {
  // Matches one template item against the input and calls itself for the members. On success *idx
  // is moved past the item and *used tells how many bytes it took. Fields are filled on the way,
  // so after an error some of them may already be set.
  if (depth > ASN_MAX_DEPTH) return CT_ERR_BAD_DATA;
  const ASN_TemplateItem &item = tmpl[*idx];
  uint32_t elemLen = 0, id = 0, extra = 0;
  CT_Item contents{};
  if (ASN_ParseTagLength(&elemLen, &id, &extra, &contents, in, avail) != 0)
    return CT_ERR_BAD_DATA;
  if (item.tag == ASN_ANY) {
    // Any tag is accepted here, but the element still has to be measured, since its length may be
    // indefinite.
    uint32_t rc = measureElement(in, avail, &elemLen, depth);
    if (rc != CT_OK) return rc;
    storeField(item, record, in, elemLen, CT_Item{const_cast<unsigned char *>(in), elemLen});
    *idx += 1;
    *used = elemLen;
    return CT_OK;
  }
  // Templates hold one-byte tags, so an element with further tag bytes cannot match.
  if (id != item.tag || extra != 0) return CT_ERR_BAD_DATA;
  bool indefinite = elemLen == 0;
  uint32_t next = skipItem(tmpl, *idx);
  // A constructed item directly followed by ASN_END is taken as a whole, and its members are left
  // unchecked.
  bool hasMembers = isConstructed(item.tag) && tmpl[*idx + 1].tag != ASN_END;
  if (!hasMembers) {
    if (indefinite) {
      uint32_t rc = measureElement(in, avail, &elemLen, depth);
      if (rc != CT_OK) return rc;
    }
    storeField(item, record, in, elemLen, contents);
    *idx = next;
    *used = elemLen;
    return CT_OK;
  }
  uint32_t pos = uint32_t(contents.data - in);
  // An indefinite element may reach to the end of what its parent allows; its real end is known
  // only when the end mark is met.
  uint32_t end = indefinite ? avail : pos + contents.len;
  uint32_t member = *idx + 1;
  while (tmpl[member].tag != ASN_END) {
    // No member is optional: when the contents end while the template still expects one, the input
    // is refused.
    if (indefinite ? atEndOfContents(in + pos, end - pos) : pos == end) return CT_ERR_BAD_DATA;
    uint32_t took = 0;
    // The call advances member itself, past nested items as well, so the loop does not increment
    // it.
    uint32_t rc = decodeItem(tmpl, &member, record, in + pos, end - pos, &took, depth + 1);
    if (rc != CT_OK) return rc;
    pos += took;
  }
  if (indefinite) {
    // Once all template members are matched the end mark must follow directly; an extra member is
    // an error, as unread bytes are in the definite case.
    if (!atEndOfContents(in + pos, end - pos)) return CT_ERR_BAD_DATA;
    pos += 2;
    elemLen = pos;
    // Leaves out the two end-of-contents bytes, which belong to the element but not to its
    // contents.
    contents.len = pos - 2 - uint32_t(contents.data - in);
  } else if (pos != end) {
    return CT_ERR_BAD_DATA;
  }
  storeField(item, record, in, elemLen, contents);
  *idx = next;
  *used = elemLen;
  return CT_OK;
}

}  // namespace

uint32_t ASN_DecodeTemplate(uint32_t *elementLen, const ASN_TemplateItem *tmpl, CT_Item **record,
                            const unsigned char *input, uint32_t inputLen) {
  if (input == nullptr) return CT_ERR_BAD_DATA;
  uint32_t idx = 0, used = 0;
  uint32_t rc = decodeItem(tmpl, &idx, record, input, inputLen, &used, 0);
  // Bytes after the outer element are not an error; *elementLen tells the caller how much was
  // used, and it stays unchanged on failure.
  if (rc == CT_OK) *elementLen = used;
  return rc;
}

// ---- encoding -------------------------------------------------------------

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t appendElement(Bytes &out, uint32_t tag, const unsigned char *contents, uint32_t len) {
  // No further tag bytes are passed on from here, so a tag that needs them cannot be written.
  if ((tag & 0x1f) == 0x1f) return CT_ERR_INTERNAL;
  if (len > ASN_MAX_ELEMENT) return CT_ERR_ASN1_LEN;
  uint32_t total = 0;
  ASN_WriteTagLength(nullptr, &total, 0, tag, nullptr, 0, nullptr, len);  // measures only
  if (total > ASN_MAX_ELEMENT) return CT_ERR_ASN1_LEN;
  size_t at = out.size();
  // Growing out may move its storage, so contents must not point into out; encodeItem builds
  // members in a separate buffer.
  out.resize(at + total);
  return ASN_WriteTagLength(out.data() + at, &total, total, tag, nullptr, 0, contents, len);
}

uint32_t encodeItem(const ASN_TemplateItem *tmpl, uint32_t *idx, CT_Item **record, Bytes &out) {
  const ASN_TemplateItem &item = tmpl[*idx];
  uint32_t next = skipItem(tmpl, *idx);
  CT_Item *field = record[item.field];
  bool hasMembers = isConstructed(item.tag) && tmpl[*idx + 1].tag != ASN_END;
  if (hasMembers) {
    // Members are encoded first because the header in front of them needs their total length. The
    // output therefore has definite lengths only, even if the data was decoded from an indefinite
    // form.
    Bytes inner;
    uint32_t member = *idx + 1;
    while (tmpl[member].tag != ASN_END) {
      uint32_t rc = encodeItem(tmpl, &member, record, inner);
      if (rc != CT_OK) return rc;
    }
    uint32_t rc = appendElement(out, item.tag, inner.data(), uint32_t(inner.size()));
    CT_Wipe(inner.data(), inner.size());
    *idx = next;
    return rc;
  }
  *idx = next;
  // An absent member is left out without an error, although the decoder insists on every member:
  // an identifier encoded without its parameters would be refused by ASN_DecodeTemplate.
  if (field == nullptr || field->data == nullptr) return CT_OK;  // absent
  if (item.encode == nullptr) {
    // An already-encoded element, copied as it stands.
    if (field->len > ASN_MAX_ELEMENT) return CT_ERR_ASN1_LEN;
    out.insert(out.end(), field->data, field->data + field->len);
    return CT_OK;
  }
  CT_Item contents{};
  uint32_t rc = item.encode(field, &contents);
  if (rc != CT_OK) return rc;
  return appendElement(out, item.tag, contents.data, contents.len);
}

}  // namespace

void ASN_InitCoder(ASN_Coder *coder) { std::memset(coder, 0, sizeof(*coder)); }

// Clears the coder only; a buffer that newOut received stays with the caller.
void ASN_FreeCoder(ASN_Coder *coder) { CT_Wipe(coder, sizeof(*coder)); }

uint32_t ASN_EncodeTemplate(ASN_Coder *coder, const ASN_TemplateItem *tmpl, CT_Item **record) {
  // Everything is built here first, so a failed encoding leaves the caller's output untouched.
  Bytes out;
  uint32_t idx = 0;
  uint32_t rc = encodeItem(tmpl, &idx, record, out);
  if (rc == CT_OK && out.size() > ASN_MAX_ELEMENT) rc = CT_ERR_ASN1_LEN;
  if (rc == CT_OK) {
    uint32_t size = uint32_t(out.size());
    // newOut selects the mode: if set, a buffer of the exact size is allocated and handed over to
    // the caller, otherwise the bytes go to out if they fit in max. When they do not fit, *outLen
    // is not updated.
    if (coder->newOut != nullptr) {
      auto *buffer = static_cast<unsigned char *>(CT_Malloc(size));
      if (buffer == nullptr) {
        rc = CT_ERR_NO_MEMORY;
      } else {
        CT_MemCpy(buffer, out.data(), size);
        coder->newOut->data = buffer;
        coder->newOut->len = size;
      }
    } else if (size > coder->max) {
      rc = CT_ERR_OUTPUT_LEN;
    } else {
      CT_MemCpy(coder->out, out.data(), size);
      *coder->outLen = size;
    }
  }
  CT_Wipe(out.data(), out.size());
  return rc;
}

uint32_t ASN_EncodeToBuffer(unsigned char *out, uint32_t *outLen, uint32_t max,
                            const ASN_TemplateItem *tmpl, CT_Item **record) {
  ASN_Coder coder;
  ASN_InitCoder(&coder);
  coder.out = out;
  coder.outLen = outLen;
  coder.max = max;
  uint32_t rc = ASN_EncodeTemplate(&coder, tmpl, record);
  ASN_FreeCoder(&coder);
  return rc;
}

uint32_t ASN_EncodeToNew(CT_Item *out, const ASN_TemplateItem *tmpl, CT_Item **record) {
  ASN_Coder coder;
  // Zeroing the coder leaves newOut null, which would select the buffer mode, so it has to be set
  // after this call.
  ASN_InitCoder(&coder);
  coder.newOut = out;
  uint32_t rc = ASN_EncodeTemplate(&coder, tmpl, record);
  ASN_FreeCoder(&coder);
  return rc;
}

// ---- digest identifier types ----------------------------------------------

namespace {

// What distinguishes one identifier type from another: its OID, how parameters are checked and
// made, and the plain digest type the work is passed on to. make must produce parameters that
// check accepts, or an identifier written here could not be read back.
struct DigestIdInfo {
  CT_Item oid;
  uint32_t (*check)(const CT_Item *params);
  uint32_t (*make)(CT_Item *params);
  const CT_AlgInfoType *digestType;
};

const unsigned char kDerNull[2] = {0x05, 0x00};

uint32_t checkNullParams(const CT_Item *params) {
  // The parameters arrive as a complete element because the template takes them with ASN_ANY, so
  // the comparison covers tag and length as well.
  if (params->data == nullptr || params->len != 2 || std::memcmp(params->data, kDerNull, 2) != 0)
    return CT_ERR_BAD_DATA;
  return CT_OK;
}

uint32_t makeNullParams(CT_Item *params) {
  // The item points at the shared constant; the cast is there because CT_Item has no const form,
  // and nothing may be written or freed through it.
  params->data = const_cast<unsigned char *>(kDerNull);
  params->len = 2;
  return CT_OK;
}

const DigestIdInfo &idOf(const CT_AlgInfoType *type) {
  // Holds only for types whose extra is a DigestIdInfo, so kIdMethods must not be paired with any
  // other kind.
  return *static_cast<const DigestIdInfo *>(type->extra);
}

uint32_t idAddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  const DigestIdInfo &id = idOf(type);
  auto *der = static_cast<const CT_Item *>(info);
  if (der == nullptr) return CT_ERR_BAD_DATA;
  CT_Item oid{}, params{};
  // The first entry is null because the outer sequence is not wanted. oid and params point into
  // the caller's DER and are used only during this call.
  CT_Item *record[ASN_ALGID_FIELDS] = {nullptr, &oid, &params};
  uint32_t used = 0;
  uint32_t rc = ASN_DecodeTemplate(&used, ASN_AlgorithmIdentifierTemplate, record, der->data,
                                   der->len);
  if (rc != CT_OK) return rc;
  // A well-formed identifier of another algorithm gives CT_ERR_INFO_FORM, which sets it apart from
  // malformed input, reported as CT_ERR_BAD_DATA.
  if (oid.len != id.oid.len || std::memcmp(oid.data, id.oid.data, oid.len) != 0)
    return CT_ERR_INFO_FORM;
  rc = id.check(&params);
  if (rc != CT_OK) return rc;
  // The identifier itself is not stored; the object gets the plain digest type's information,
  // which needs no data of its own here.
  return id.digestType->methods->addInfo(id.digestType, obj, nullptr);
}

CT_Handler *idCreateHandler(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  return CT_NewDigestHandler(idOf(type).digestType, obj);
}

uint32_t idDerive(const CT_AlgInfoType *type, void **out, CT_AlgObject *obj) {
  const DigestIdInfo &id = idOf(type);
  void *digestInfo = nullptr;
  // Only the result code matters: it shows whether the object has information for this digest; the
  // pointer returned is not used.
  uint32_t rc = CT_AlgInfoGet(obj, &digestInfo, id.digestType);
  if (rc != CT_OK) return rc;
  CT_Item params{};
  rc = id.make(&params);
  if (rc != CT_OK) return rc;
  CT_Item oid = id.oid;
  CT_Item *record[ASN_ALGID_FIELDS] = {nullptr, &oid, &params};
  CT_Item encoded{};
  // For SHA-1 this gives 30 09, then 06 05 with the five OID bytes, then 05 00: contents of 7 + 2
  // = 9 bytes, 11 in all.
  rc = ASN_EncodeToNew(&encoded, ASN_AlgorithmIdentifierTemplate, record);
  if (rc != CT_OK) return rc;
  void *block = encoded.data;
  // Encoding and the CT_Item describing it are both tied to the object's pool, so the pointer
  // handed out must not be used after that pool is gone.
  rc = CT_PoolRegister(&obj->pool, &block, encoded.len, nullptr);
  if (rc != CT_OK) return rc;
  void *item = nullptr;
  rc = CT_PoolAlloc(&obj->pool, &item, sizeof(CT_Item));
  if (rc != CT_OK) return rc;
  *static_cast<CT_Item *>(item) = {static_cast<unsigned char *>(block), encoded.len};
  *out = item;
  return CT_OK;
}

// One method table serves all three types; the difference lies in extra alone, so another digest
// needs an OID, a DigestIdInfo and a type, but no new function.
const CT_AlgInfoMethods kIdMethods = {idAddInfo, idCreateHandler, idDerive};

// Contents only, without tag and length, because ASN_DecodeField strips the header before the
// comparison and appendElement adds it when encoding.
unsigned char kOidMD2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};
unsigned char kOidMD5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
unsigned char kOidSHA1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

const DigestIdInfo kMD2Id = {{kOidMD2, sizeof(kOidMD2)}, checkNullParams, makeNullParams,
                             &CT_TypeMD2};
const DigestIdInfo kMD5Id = {{kOidMD5, sizeof(kOidMD5)}, checkNullParams, makeNullParams,
                             &CT_TypeMD5};
const DigestIdInfo kSHA1Id = {{kOidSHA1, sizeof(kOidSHA1)}, checkNullParams, makeNullParams,
                              &CT_TypeSHA1};

}  // namespace

const CT_AlgInfoType CT_TypeMD2Id = {&kIdMethods, &kMD2Id};
const CT_AlgInfoType CT_TypeMD5Id = {&kIdMethods, &kMD5Id};
const CT_AlgInfoType CT_TypeSHA1Id = {&kIdMethods, &kSHA1Id};
