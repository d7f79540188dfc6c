// Option-set and policy-set items and the query replies of the test server,
// written from the item and verb tables; and the decoders of PSQry and
// EventLog, which check every descriptor against the verb.

#include "srvpolicy.h"

#include "srvnames.h"

namespace vldsrv {

namespace {

// The argument more must not be b itself: inserting a vector's own range into it is undefined.
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Translates before the caller wraps the bytes, so an item's length counts wire bytes, not the
// characters of s.
Bytes textBytes(const std::string &s, uint8_t cp) {
  const std::string w = toWire(cp, s);
  return Bytes(w.begin(), w.end());
}
// High byte first: 365 (0x016D) becomes 01 6D.
Bytes u16b(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes u32b(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The members are gathered first and wrapped last, because the group's own length must cover all
// of them. A backup group carries four version and retention items where an archive group carries
// one. The frequency item, for example, is 6 bytes long: a 4-byte header and two of data.
Bytes copyGroupItems(const CopyGroupDef &g, bool backup, uint8_t cp) {
  Bytes b;
  append(b, policyItem(srvname::kPsGroupName, textBytes(g.name, cp)));
  append(b, policyItem(srvname::kPsGroupId, u32b(g.id)));
  append(b, policyItem(srvname::kPsGroupFrequency, u16b(g.frequency)));
  if (backup) {
    append(b, policyItem(srvname::kPsGroupVersionsExist, u16b(g.versionsExist)));
    append(b, policyItem(srvname::kPsGroupVersionsDeleted, u16b(g.versionsDeleted)));
    append(b, policyItem(srvname::kPsGroupRetainExtra, u16b(g.retainExtra)));
    append(b, policyItem(srvname::kPsGroupRetainOnly, u16b(g.retainOnly)));
  } else {
    append(b, policyItem(srvname::kPsGroupRetainArchive, u16b(g.retainArchive)));
  }
  append(b, policyItem(srvname::kPsGroupSerialization, {g.serialization}));
  append(b, policyItem(srvname::kPsGroupMode, {g.mode}));
  append(b, policyItem(srvname::kPsGroupDestination, textBytes(g.destination, cp)));
  return policyItem(backup ? srvname::kPsBackupGroup : srvname::kPsArchiveGroup, b);
}

// The verbs' layouts: the item data of OptQryResp and PSQryResp, the
// domain of PSQry, and EventLog's fields.
constexpr size_t kItemData = 4;  // descriptor of the item data (OptQryResp, PSQryResp)
// The variable part starts at the fixed size, so the same descriptor at byte 4 leads to data at
// byte 20 in one reply and byte 8 in the other.
constexpr size_t kOptQryRespFixed = 20, kPSQryRespFixed = 8;
constexpr size_t kPSQryDomain = 4, kPSQryFixed = 8;
namespace evlog {
constexpr size_t kMsgNumber = 4, kSeverity = 6, kInsertCount = 7, kItems = 10, kText = 14, kFixed = 30;
}

// A reply whose variable area holds the item data alone.
Bytes itemDataResp(uint8_t code, size_t fixed, const Bytes &data) {
  VerbBuilder vb(code, fixed);
  // Built from a range, the string keeps zero bytes. Nothing is translated here, as the texts
  // inside the items already were.
  vb.text(kItemData, std::string(data.begin(), data.end()));
  return vb.finish();
}

} // namespace

// The class's name and id must equal PolicyDef's defaultClass and defaultId ("STANDARD" and 1), or
// the default would name no class in the set.
PolicyDef standardPolicy() {
  PolicyDef p;
  ClassDef std;
  std.name = "STANDARD";
  std.id = 1;
  std.description = "Default management class";
  CopyGroupDef bk;
  bk.id = 11;
  CopyGroupDef ar;
  ar.id = 12;
  // Set here because a CopyGroupDef starts out with the backup pool as its destination.
  ar.destination = "ARCHIVEPOOL";
  std.backup = bk;
  std.archive = ar;
  p.classes.push_back(std);
  return p;
}

Bytes optionItem(uint16_t id, bool force, const std::string &text, uint8_t codePage) {
  const std::string w = toWire(codePage, text);
  Bytes b(srvname::kOptionItemHeader);
  // Measured on the translated text: 3 wire bytes give a length of 8. The field is 16 bits, so the
  // text may take at most 65530 bytes.
  put16(b, srvname::kItemLength, static_cast<uint16_t>(srvname::kOptionItemHeader + w.size()));
  put16(b, srvname::kItemType, id);
  b[srvname::kOptionItemForce] = force ? 1 : 0;
  b.insert(b.end(), w.begin(), w.end());
  return b;
}

// The length counts the 4-byte header, which limits data to 65531 bytes. For a class or group that
// limit covers all its nested items together.
Bytes policyItem(uint16_t type, const Bytes &data) {
  Bytes b(srvname::kItemHeader);
  put16(b, srvname::kItemLength, static_cast<uint16_t>(srvname::kItemHeader + data.size()));
  put16(b, srvname::kItemType, type);
  append(b, data);
  return b;
}

Bytes policyItems(const PolicyDef &p, uint8_t cp) {
  Bytes b;
  append(b, policyItem(srvname::kPsDomain, textBytes(p.domain, cp)));
  append(b, policyItem(srvname::kPsSetName, textBytes(p.setName, cp)));
  // The activation date is the moment of encoding, not part of PolicyDef, so two encodings of one
  // policy can differ.
  const auto date = serverDateNow();
  append(b, policyItem(srvname::kPsActivated, Bytes(date.begin(), date.end())));
  append(b, policyItem(srvname::kPsDefaultClass, textBytes(p.defaultClass, cp)));
  append(b, policyItem(srvname::kPsDefaultId, u32b(p.defaultId)));
  append(b, policyItem(srvname::kPsGraceId, u32b(p.graceId)));
  append(b, policyItem(srvname::kPsGraceBackup, u16b(p.backupGrace)));
  append(b, policyItem(srvname::kPsGraceArchive, u16b(p.archiveGrace)));
  for (const ClassDef &c : p.classes) {
    Bytes cl;
    append(cl, policyItem(srvname::kPsClassName, textBytes(c.name, cp)));
    append(cl, policyItem(srvname::kPsClassId, u32b(c.id)));
    append(cl, policyItem(srvname::kPsClassDescription, textBytes(c.description, cp)));
    append(cl, policyItem(srvname::kPsClassTechnique, {c.technique}));
    append(cl, policyItem(srvname::kPsClassMigrateDays, u16b(0)));
    // The braces make a list of one zero byte, so this item is 5 bytes long.
    append(cl, policyItem(srvname::kPsClassBackupFirst, {0}));
    // A class without a group sends no item for it, rather than an empty one.
    if (c.backup) append(cl, copyGroupItems(*c.backup, true, cp));
    if (c.archive) append(cl, copyGroupItems(*c.archive, false, cp));
    append(b, policyItem(srvname::kPsClass, cl));
  }
  return b;
}

Bytes encodeOptQryResp(const Bytes &data) { return itemDataResp(vOptQryResp, kOptQryRespFixed, data); }
Bytes encodePSQryResp(const Bytes &data) { return itemDataResp(vPSQryResp, kPSQryRespFixed, data); }

Bytes encodeEndTxn(uint8_t vote, uint8_t reason) {
  // Both lengths fit the low byte of the 16-bit length field, hence the leading 0.
  return {0, srvname::kEndTxnSize, vEndTxn, kCheckByte, vote, reason};
}
Bytes encodeConfirmResp(uint8_t vote) { return {0, srvname::kConfirmRespSize, vConfirmResp, kCheckByte, vote}; }

std::optional<std::string> decodePSQry(const Verb &v, uint8_t codePage) {
  // The fixed size comes before the descriptor's offset; both are plain sizes, so swapping them
  // would still compile.
  auto t = readText(v, kPSQryFixed, kPSQryDomain);
  if (!t) return std::nullopt;
  return fromWire(codePage, *t);
}

std::optional<EventRecord> decodeEventLog(const Verb &v) {
  auto items = readText(v, evlog::kFixed, evlog::kItems);
  auto text = readText(v, evlog::kFixed, evlog::kText);
  // Both descriptors must pass before any fixed field is read; one bad descriptor rejects the
  // whole event.
  if (!items || !text) return std::nullopt;
  const Bytes &b = v.bytes;
  EventRecord e;
  e.msgNumber = get16(&b[evlog::kMsgNumber]);
  e.severity = b[evlog::kSeverity];
  e.insertCount = get16(&b[evlog::kInsertCount]);
  e.items.assign(items->begin(), items->end());
  // Kept as readText gave it: unlike decodePSQry, this takes no code page and translates nothing.
  e.text = *text;
  return e;
}

} // namespace vldsrv
