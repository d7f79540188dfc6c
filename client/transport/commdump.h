// The data dump of the communication methods: after a chunk of data was
// received, buffered or sent, with COMMDETAIL the first and last 96 bytes of
// a chunk longer than 192 bytes (every byte of a shorter one), with only
// COMMFULL every byte. A secret part of the chunk is only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The chunk's title is message msgNo with the byte count, or, when title is
// given, that line as it stands. Bytes [hideFrom, hideTo) are a secret.
void commDumpData(int msgNo, const char *title, const uint8_t *p, size_t n, size_t hideFrom = 0, size_t hideTo = 0);

// The bytes in hex, "0A 1B ...", with bytes [hideFrom, hideTo) left out and
// counted in their place.
[[nodiscard]] std::string commHexLine(const uint8_t *p, size_t n, size_t hideFrom = 0, size_t hideTo = 0);

// A send buffer remembers where its secret bytes are: a piece copied at
// offset `at` with secret bytes [hf, ht) of its own widens [from, to); a
// piece at the buffer's start begins afresh.
void commNoteSecret(uint32_t at, uint32_t hf, uint32_t ht, uint32_t &from, uint32_t &to);
