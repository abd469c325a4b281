// Layout constants of Truevision TGA files shared by the reader, the writer
// and the run-length coder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz::tga {

inline constexpr size_t HeaderSize = 18;

// Offsets in the header.
inline constexpr size_t IdLengthAt = 0;
inline constexpr size_t MapTypeAt = 1;
inline constexpr size_t ImageTypeAt = 2;
inline constexpr size_t MapFirstAt = 3;
inline constexpr size_t MapLengthAt = 5;
inline constexpr size_t MapEntryBitsAt = 7;
inline constexpr size_t XOriginAt = 8;
inline constexpr size_t YOriginAt = 10;
inline constexpr size_t WidthAt = 12;
inline constexpr size_t HeightAt = 14;
inline constexpr size_t DepthAt = 16;
inline constexpr size_t DescriptorAt = 17;

// Image types; the run-length variant of each is 8 more.
inline constexpr uint8_t TypeMapped = 1;
inline constexpr uint8_t TypeTrueColour = 2;
inline constexpr uint8_t TypeGrey = 3;
inline constexpr uint8_t RleTypeOffset = 8;

// Image descriptor bits.
inline constexpr uint8_t RightToLeft = 0x10;
inline constexpr uint8_t TopDown = 0x20;
inline constexpr uint8_t Interleave = 0xC0;  // never used; refused

inline constexpr uint8_t MapEntryBits = 24;  // blue, green, red
inline constexpr uint32_t MaxPacketPixels = 128;

}  // namespace kwz::tga
