// Authorisation verbs: access rules that let other nodes (and owners on
// them) restore or retrieve this node's objects. AuthDef and AuthDel run in
// transactions of their own; AuthQry lists the rules, one AuthQryResp each,
// closed by the server's EndTxn. The reader checks every descriptor first.
#pragma once

#include "fmname.h"
#include "session.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_AuthDel = 0x03;
constexpr uint32_t VB_AuthQry = 0x04;
constexpr uint32_t VB_AuthDef = 0xC1;
constexpr uint32_t VB_AuthQryResp = 0xC2;

// Rule kinds.
constexpr uint8_t AUTH_ARCHIVE = 10;
constexpr uint8_t AUTH_BACKUP = 11;

// Buffers of the node and owner patterns a rule names; a longer text from
// the server is refused (136).
constexpr size_t CU_AUTH_NAME_SIZE = 65;
// Buffers of the name patterns the reader sets into the FileSpec.
constexpr size_t CU_AUTH_PATTERN_SIZE = 1280;

namespace authdef {
constexpr size_t kKind = 4, kNode = 5, kOwner = 9, kFsId = 13, kHl = 17, kLl = 21, kFixed = 25;
}
namespace authdel {
constexpr size_t kId = 4, kLen = 8;
}
namespace authqresp {
constexpr size_t kId = 4, kKind = 8, kNode = 9, kOwner = 13, kFsId = 17, kHl = 21, kLl = 25, kFixed = 29;
}

// "Archive" for AUTH_ARCHIVE, "Backup" for any other kind.
[[nodiscard]] const char *cuAuthKindName(uint8_t kind);

// The FileSpec's hl must be given; its ll begins with the delimiter. 0, the
// server's reason when it refuses, 113 for texts that do not fit.
[[nodiscard]] int cuAuthDef(sessObj *s, uint8_t kind, const char *node, const char *owner, const FileSpec *spec);
// Deletes the access rule in a transaction of its own: 0, the server's
// reason when it refuses, or the begin's, send's or end's code.
[[nodiscard]] int cuAuthDel(sessObj *s, uint32_t ruleId);
// Begins a transaction and asks for the node's access rules (read them
// with cuGetAuthQryResp): 0, or the begin's or send's code.
[[nodiscard]] int cuAuthQry(sessObj *s);
// node and owner: CU_AUTH_NAME_SIZE bytes each. 0 for a rule, 121 at the
// end, the server's reason when it aborts, 136 for another verb, 102 when
// spec cannot take the rule's names.
[[nodiscard]] int cuGetAuthQryResp(sessObj *s, uint32_t *ruleId, uint8_t *kind, char *node, char *owner, FileSpec *spec);
