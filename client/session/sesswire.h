// Big-endian stores and loads without alignment for the verb builders and
// parsers, on the core's SetTwo/GetTwo/SetFour/GetFour.
#pragma once

#include "ntutil.h"

#include <cstdint>

// Big-endian fields of a verb at p; the caller checks the room first.
inline void sessSet2(uint8_t *p, uint16_t v) { SetTwo(p, v); }
inline void sessSet4(uint8_t *p, uint32_t v) { SetFour(p, v); }
[[nodiscard]] inline uint16_t sessGet2(const uint8_t *p) { return static_cast<uint16_t>(GetTwo(p)); }
[[nodiscard]] inline uint32_t sessGet4(const uint8_t *p) { return GetFour(p); }
