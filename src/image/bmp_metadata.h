// The attached block that carries what a bitmap holds beside its pixels, its
// pixel density and colour profile, so that a restored bitmap (or PNG) gets
// them back. Other readers of the container skip it. Payload, little-endian:
//
//   u32 x density, u32 y density   pixels per metre, 0 when not given
//   52 bytes colour space          type, end points, gammas, as in a version 4
//                                  or 5 header (all zero when the file had none)
//   u32 intent                     rendering intent of a version 5 header
//   u32 P, P bytes                 the profile: an ICC profile when the type is
//                                  'MBED', the profile's file name for 'LINK'
//   zero bytes up to the block size (a multiple of 4)
//
// A record read from a bitmap carries the block only when the file gives a
// density or a profile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/attached_block.h"
#include "image/bmp_format.h"

namespace kwz {

// The bytes 'B' 'M' 'v' '5' read as a little-endian tag.
inline constexpr uint32_t BmpMetadataTag = 0x35764D42;

struct BmpColourInfo {
  uint32_t density[2] = {};
  uint8_t colourSpace[bmp::ColourSpaceSize] = {};
  uint32_t intent = 0;
  std::vector<uint8_t> profile;

  uint32_t colourSpaceType() const;
  bool embeddedProfile() const;  // an ICC profile travels in the file
  bool linkedProfile() const;    // the file names a profile
  bool hasDensity() const { return density[0] != 0 || density[1] != 0; }
};

std::unique_ptr<AttachedBlock> BuildBmpMetadata(const BmpColourInfo& info);

// False when the block is damaged: wrong tag, too short, or a profile that
// runs past its end.
bool ParseBmpMetadata(const AttachedBlock& block, BmpColourInfo& info);

}  // namespace kwz
