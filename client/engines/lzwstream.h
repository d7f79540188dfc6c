// The LZW compressed stream that object data travels in when compression is
// on: the block-mode code stream of the Unix `compress` utility behind a
// three-byte header of our own. Shared by the compressor and the expander;
// this header only names the format's values, it holds no code.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Header: 3 bytes ----
constexpr size_t kLzwHeaderSize = 3;
constexpr size_t kLzwHeaderMagic0 = 0;  // 0xF1
constexpr size_t kLzwHeaderMagic1 = 1;  // 0xD9
constexpr size_t kLzwHeaderFlags = 2;   // flags OR maximum code width
constexpr uint8_t kLzwMagic0 = 0xF1;
constexpr uint8_t kLzwMagic1 = 0xD9;
constexpr uint8_t kLzwFlagAlways = 0x80;   // always set by the compressor
constexpr uint8_t kLzwFlagGrouped = 0x40;  // codes are written in groups
constexpr uint8_t kLzwWidthMask = 0x1F;    // maximum code width

// ---- Codes ----
constexpr int kLzwLastByteCode = 255; // codes 0 to 255 stand for one byte each
constexpr int kLzwClearCode = 256;   // empties the table, width back to 9
constexpr int kLzwFirstFree = 257;   // first table code after start or clear
static_assert(kLzwClearCode == kLzwLastByteCode + 1 && kLzwFirstFree == kLzwClearCode + 1);
constexpr int kLzwMinWidth = 9;      // width at start and after every clear
constexpr int kLzwMaxWidth = 12;     // widest code either side handles
constexpr int kLzwMaxCodeLimit = 1 << kLzwMaxWidth;

// A group holds 8 codes, so it is width-many bytes long.
constexpr int kLzwCodesPerGroup = 8;
constexpr int kLzwMaxGroupBytes = kLzwMaxWidth;

// The largest code that fits a width.
[[nodiscard]] constexpr int32_t lzwLargestCode(int width) { return (int32_t(1) << width) - 1; }

// The largest code of the width a stream grows to: below the maximum width it
// is all ones; at the maximum it is the code limit itself, so the next free
// code never exceeds it and the width stops growing.
[[nodiscard]] constexpr int32_t lzwGrownLargest(int newWidth, int maxWidth) {
  return newWidth == maxWidth ? (int32_t(1) << maxWidth) : lzwLargestCode(newWidth);
}
