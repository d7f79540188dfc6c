// The test server's option sets and policy sets: what it holds for a node
// (forced and supplied options; policy domains with their sets, management
// classes and copy groups) and their encoding as option-set and policy-set
// items. The policy rules these values stand for are the common ones:
// versions kept while the file exists and after it is deleted, days extra
// and only versions are kept, days an archive is kept.
#pragma once

#include "srvverbs.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vldsrv {

struct ServerOption {
  uint16_t id = 0;     // the client's option id
  bool force = false;
  std::string text;    // the value (for INCLEXCL: "INCLUDE pattern class" ...)
};

struct CopyGroupDef {
  std::string name = "STANDARD";
  uint32_t id = 0;
  uint16_t frequency = 0;      // 4030: days between backups or archives
  uint16_t versionsExist = 2;  // 4040: versions kept while the file exists
  uint16_t versionsDeleted = 1; // 4050: versions kept after it is deleted
  uint16_t retainExtra = 30;   // 4060: days an inactive version is kept
  uint16_t retainOnly = 60;    // 4070: days the only inactive version is kept
  uint16_t retainArchive = 365; // 4080: days an archive is kept
  uint8_t serialization = 2;   // 4090: shared static
  uint8_t mode = 1;            // 4100: 1 modified, 2 absolute
  std::string destination = "BACKUPPOOL";
};

struct ClassDef {
  std::string name;
  uint32_t id = 0;
  std::string description;
  uint8_t technique = 1;  // 3040
  std::optional<CopyGroupDef> backup;
  std::optional<CopyGroupDef> archive;
};

struct PolicyDef {
  std::string domain = "STANDARD";
  std::string setName = "STANDARD";
  std::string defaultClass = "STANDARD";
  uint32_t defaultId = 1;
  uint32_t graceId = 2;
  uint16_t backupGrace = 30;   // 2070
  uint16_t archiveGrace = 365; // 2080
  std::vector<ClassDef> classes;
};

// A domain STANDARD with the class STANDARD (backup and archive groups) as
// its default.
PolicyDef standardPolicy();

// Item encoders.
Bytes optionItem(uint16_t id, bool force, const std::string &text, uint8_t codePage);
Bytes policyItem(uint16_t type, const Bytes &data);
Bytes policyItems(const PolicyDef &p, uint8_t codePage);

// Responses: data placed at the given offset into the verb's variable area.
Bytes encodeOptQryResp(const Bytes &data);
Bytes encodePSQryResp(const Bytes &data);
Bytes encodeEndTxn(uint8_t vote, uint8_t reason);
Bytes encodeConfirmResp(uint8_t vote);

// The node name of a PSQry; nullopt when its descriptor runs outside it.
std::optional<std::string> decodePSQry(const Verb &v, uint8_t codePage);

// A client event as the EventLog verb carried it.
struct EventRecord {
  uint16_t msgNumber = 0;
  uint8_t severity = 0;
  uint16_t insertCount = 0;
  Bytes items;
  std::string text;
};
std::optional<EventRecord> decodeEventLog(const Verb &v);

} // namespace vldsrv
