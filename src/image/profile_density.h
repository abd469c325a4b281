// A colour profile and a pixel density as the metadata block of a record
// gives them, whatever file it came from, so that a writer of another
// format can carry them on: a bitmap's embedded profile and density, or a
// PNG's iCCP profile and pHYs density.
#pragma once

#include <cstdint>
#include <vector>

#include "core/attached_block.h"

namespace kwz {

struct ProfileAndDensity {
  std::vector<uint8_t> profile;     // an ICC profile; empty when none
  uint32_t pixelsPerMetre[2] = {};  // horizontal, vertical; 0 when not given
  bool hasDensity() const { return pixelsPerMetre[0] != 0 || pixelsPerMetre[1] != 0; }
};

// From a bitmap's or a PNG's block; empty for other blocks and for none. A
// PNG density without a unit (an aspect ratio alone) is no density. False
// when the block is damaged.
bool ProfileAndDensityOf(const AttachedBlock* block, ProfileAndDensity& out);

// The ICC profile of a PNG iCCP chunk's data (name, method, deflated
// profile), inflated; false when the data do not inflate.
bool InflatePngProfile(const uint8_t* data, uint32_t length, std::vector<uint8_t>& profile);

}  // namespace kwz
