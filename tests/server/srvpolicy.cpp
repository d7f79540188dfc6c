// Option-set and policy-set items and the query replies of the test server,
// written from the item and verb tables; and the decoders of PSQry and
// EventLog, which check every descriptor against the verb.

#include "srvpolicy.h"

namespace vldsrv {

namespace {

void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes textBytes(const std::string &s, uint8_t cp) {
  const std::string w = toWire(cp, s);
  return Bytes(w.begin(), w.end());
}
Bytes u16b(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes u32b(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

Bytes copyGroupItems(const CopyGroupDef &g, bool backup, uint8_t cp) {
  Bytes b;
  append(b, policyItem(4010, textBytes(g.name, cp)));
  append(b, policyItem(4020, u32b(g.id)));
  append(b, policyItem(4030, u16b(g.frequency)));
  if (backup) {
    append(b, policyItem(4040, u16b(g.versionsExist)));
    append(b, policyItem(4050, u16b(g.versionsDeleted)));
    append(b, policyItem(4060, u16b(g.retainExtra)));
    append(b, policyItem(4070, u16b(g.retainOnly)));
  } else {
    append(b, policyItem(4080, u16b(g.retainArchive)));
  }
  append(b, policyItem(4090, {g.serialization}));
  append(b, policyItem(4100, {g.mode}));
  append(b, policyItem(4110, textBytes(g.destination, cp)));
  return policyItem(backup ? 4000 : 4001, b);
}

// A reply whose variable area holds the item data alone, described at byte 4.
Bytes itemDataResp(uint8_t code, size_t fixed, const Bytes &data) {
  VerbBuilder vb(code, fixed);
  vb.text(4, std::string(data.begin(), data.end()));
  return vb.finish();
}

} // namespace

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
  ar.destination = "ARCHIVEPOOL";
  std.backup = bk;
  std.archive = ar;
  p.classes.push_back(std);
  return p;
}

Bytes optionItem(uint16_t id, bool force, const std::string &text, uint8_t codePage) {
  const std::string w = toWire(codePage, text);
  Bytes b(5);
  put16(b, 0, static_cast<uint16_t>(5 + w.size()));
  put16(b, 2, id);
  b[4] = force ? 1 : 0;
  b.insert(b.end(), w.begin(), w.end());
  return b;
}

Bytes policyItem(uint16_t type, const Bytes &data) {
  Bytes b(4);
  put16(b, 0, static_cast<uint16_t>(4 + data.size()));
  put16(b, 2, type);
  append(b, data);
  return b;
}

Bytes policyItems(const PolicyDef &p, uint8_t cp) {
  Bytes b;
  append(b, policyItem(2010, textBytes(p.domain, cp)));
  append(b, policyItem(2020, textBytes(p.setName, cp)));
  const auto date = serverDateNow();
  append(b, policyItem(2030, Bytes(date.begin(), date.end())));
  append(b, policyItem(2040, textBytes(p.defaultClass, cp)));
  append(b, policyItem(2050, u32b(p.defaultId)));
  append(b, policyItem(2060, u32b(p.graceId)));
  append(b, policyItem(2070, u16b(p.backupGrace)));
  append(b, policyItem(2080, u16b(p.archiveGrace)));
  for (const ClassDef &c : p.classes) {
    Bytes cl;
    append(cl, policyItem(3010, textBytes(c.name, cp)));
    append(cl, policyItem(3020, u32b(c.id)));
    append(cl, policyItem(3030, textBytes(c.description, cp)));
    append(cl, policyItem(3040, {c.technique}));
    append(cl, policyItem(3050, u16b(0)));
    append(cl, policyItem(3060, {0}));
    if (c.backup) append(cl, copyGroupItems(*c.backup, true, cp));
    if (c.archive) append(cl, copyGroupItems(*c.archive, false, cp));
    append(b, policyItem(3000, cl));
  }
  return b;
}

Bytes encodeOptQryResp(const Bytes &data) { return itemDataResp(vOptQryResp, 20, data); }
Bytes encodePSQryResp(const Bytes &data) { return itemDataResp(vPSQryResp, 8, data); }

Bytes encodeEndTxn(uint8_t vote, uint8_t reason) { return {0, 6, 0x13, kCheckByte, vote, reason}; }
Bytes encodeConfirmResp(uint8_t vote) { return {0, 5, 0x0A, kCheckByte, vote}; }

std::optional<std::string> decodePSQry(const Verb &v, uint8_t codePage) {
  auto t = readText(v, 8, 4);
  if (!t) return std::nullopt;
  return fromWire(codePage, *t);
}

std::optional<EventRecord> decodeEventLog(const Verb &v) {
  constexpr size_t kFixed = 30;
  auto items = readText(v, kFixed, 10);
  auto text = readText(v, kFixed, 14);
  if (!items || !text) return std::nullopt;
  const Bytes &b = v.bytes;
  EventRecord e;
  e.msgNumber = get16(&b[4]);
  e.severity = b[6];
  e.insertCount = get16(&b[7]);
  e.items.assign(items->begin(), items->end());
  e.text = *text;
  return e;
}

} // namespace vldsrv
