// The DES block cipher (FIPS 46): the key schedule and one 8-byte block.
// It is the one DES of the system: the session's DES object (password
// enciphering, chaining with residual-block termination) and the security
// toolkit's DES-CBC both build on it. Keys and blocks are 8 bytes, most
// significant bit first; key parity bits are ignored. Nothing here keeps,
// traces or allocates anything: the caller owns the schedule and wipes it.
#pragma once

#include <cstdint>

// Round subkeys: 16 rounds, two words each (the 48-bit subkey's eight 6-bit
// pieces, four in each word, laid out for the block function), in
// enciphering order.
constexpr unsigned DES_SUBKEY_WORDS = 32;
// The key's bits after the first key permutation, one word per bit.
constexpr unsigned DES_KEY_BITS = 56;

// Builds the subkeys of an 8-byte key in enciphering order. keyBits, when
// given, receives the permuted key bits the subkeys are made from.
void desCoreSchedule(const uint8_t key[8], uint32_t subkeys[DES_SUBKEY_WORDS], uint32_t *keyBits);
// The same subkeys in reverse round order: the deciphering schedule.
void desCoreReverse(const uint32_t enc[DES_SUBKEY_WORDS], uint32_t dec[DES_SUBKEY_WORDS]);
// One block through the 16 rounds with the given schedule (enciphering with
// the enciphering order, deciphering with the reverse); in and out may be
// the same buffer.
void desCoreBlock(const uint32_t subkeys[DES_SUBKEY_WORDS], const uint8_t in[8], uint8_t out[8]);
