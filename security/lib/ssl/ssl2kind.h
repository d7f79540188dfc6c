// SSL 2.0 cipher kinds and keys: the table of the three kinds this library
// runs, the process-wide kind list built from its text form, the matching of
// cipher-spec lists in both roles, the key sizes of every known kind and the
// key material with the contexts made from it.
#pragma once

#include <cstdint>

#include "sslconn.h"

constexpr uint32_t SSL2_KIND_SIZE = 3;
constexpr uint32_t SSL2_KIND_RC4_EXPORT = 0x020080;
constexpr uint32_t SSL2_KIND_RC2_EXPORT = 0x040080;
constexpr uint32_t SSL2_KIND_DES = 0x060040;
// Kinds known to the key-size rules that never enter the list.
constexpr uint32_t SSL2_KIND_RC4 = 0x010080;
constexpr uint32_t SSL2_KIND_DES3 = 0x0700C0;
// Most kinds the list holds (a text may name a kind more than once).
constexpr uint32_t SSL2_MAX_KINDS = 32;

// Rebuilds the kind list; NULL means "246". Always 0.
int SSL2_SetCipherKinds(const char *text);
// The current list, three bytes per kind.
const uint8_t *SSL2_KindList(uint32_t *lenBytes);

uint32_t SSL2_KindCode(const uint8_t kind[SSL2_KIND_SIZE]);
uint32_t SSL2_MasterKeyLength(uint32_t kind);
uint32_t SSL2_ClearKeyLength(uint32_t kind);
uint32_t SSL2_KeyArgLength(uint32_t kind);

// Client: the first of the server's specs, in the server's order, that the
// list holds. -16 for a spec list whose length is not a multiple of 3, -1
// when none matches.
int SSL2_ChooseKind(const uint8_t *specs, uint32_t len, uint8_t kind[SSL2_KIND_SIZE]);
// Server: the client's specs that the list holds, in the client's order,
// written to out (room for len bytes); the length written.
uint32_t SSL2_FilterSpecs(const uint8_t *specs, uint32_t len, uint8_t *out);

// The key material from master key, challenge and connection id, the MAC
// secrets and the bulk contexts of the role the connection plays. -1 for a
// master key of another length than 8, 16 or 24 bytes.
int SSL2_MakeKeys(SSLConnection *conn);
