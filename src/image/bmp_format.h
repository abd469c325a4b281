// Layout constants of Windows bitmap files shared by the BMP reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz::bmp {

inline constexpr size_t FileHeaderSize = 14;
inline constexpr size_t InfoHeaderSize = 40;
inline constexpr size_t HeadersSize = FileHeaderSize + InfoHeaderSize;  // palette starts here
inline constexpr size_t PaletteEntrySize = 4;  // blue, green, red, reserved

// Offsets from the start of the file.
inline constexpr size_t SignatureAt = 0;
inline constexpr size_t FileSizeAt = 2;
inline constexpr size_t DataOffsetAt = 10;
inline constexpr size_t HeaderSizeAt = 14;
inline constexpr size_t WidthAt = 18;
inline constexpr size_t HeightAt = 22;
inline constexpr size_t PlanesAt = 26;
inline constexpr size_t BitsAt = 28;
inline constexpr size_t CompressionAt = 30;
inline constexpr size_t ImageSizeAt = 34;
inline constexpr size_t XDensityAt = 38;  // pixels per metre
inline constexpr size_t YDensityAt = 42;
inline constexpr size_t ColoursUsedAt = 46;

inline constexpr uint32_t CompressionNone = 0;
inline constexpr uint32_t CompressionRle8 = 1;
inline constexpr uint32_t CompressionRle4 = 2;
inline constexpr uint32_t CompressionBitFields = 3;
inline constexpr uint32_t CompressionJpeg = 4;  // RLE24 with the OS/2 header
inline constexpr uint32_t CompressionPng = 5;
inline constexpr uint32_t CompressionAlphaBitFields = 6;

// Information header sizes in use. The old core header has 16-bit sizes and
// 3-byte palette entries; the others begin with the 40-byte fields above and
// add colour masks (52: red, green, blue; 56 and the version 4 and 5 headers
// of 108 and 124 bytes: alpha too). The 64-byte header of OS/2 2.x gives
// compression 3 another meaning and carries no masks.
inline constexpr size_t CoreHeaderSize = 12;
inline constexpr size_t V2HeaderSize = 52;
inline constexpr size_t V3HeaderSize = 56;
inline constexpr size_t Os2HeaderSize = 64;
inline constexpr size_t V4HeaderSize = 108;
inline constexpr size_t V5HeaderSize = 124;
inline constexpr size_t CorePaletteEntrySize = 3;  // blue, green, red
inline constexpr size_t CoreWidthAt = 18;          // u16 fields of the core header
inline constexpr size_t CoreHeightAt = 20;
inline constexpr size_t CorePlanesAt = 22;
inline constexpr size_t CoreBitsAt = 24;
inline constexpr size_t MasksAt = 54;  // red, green, blue[, alpha] masks, u32 each

// The colour space of the version 4 and 5 headers: its type, the end points
// of the three primaries (36 bytes) and three gamma values (12 bytes); then,
// in version 5 only, the rendering intent and where the profile lies
// (offset from the start of the information header) and its size.
inline constexpr size_t ColourSpaceAt = 70;
inline constexpr size_t ColourSpaceSize = 52;  // type, end points, gammas
inline constexpr size_t IntentAt = 122;
inline constexpr size_t ProfileOffsetAt = 126;
inline constexpr size_t ProfileSizeAt = 130;
// Colour space types, as the four bytes read little-endian.
inline constexpr uint32_t ColourSpaceSrgb = 0x73524742;      // 'sRGB'
inline constexpr uint32_t ColourSpaceEmbedded = 0x4D424544;  // 'MBED': the profile is in the file
inline constexpr uint32_t ColourSpaceLinked = 0x4C494E4B;    // 'LINK': the file names the profile
inline constexpr uint32_t IntentImages = 4;                  // perceptual

// File rows are padded with zero bytes to a multiple of 4 bytes.
inline constexpr uint64_t PaddedRowBytes(uint64_t rowBytes) {
  return (rowBytes + 3) & ~uint64_t{3};
}

}  // namespace kwz::bmp
