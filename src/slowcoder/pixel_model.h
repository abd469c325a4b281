// The slow coder's own pixel model: palette, low-depth and unfiltered data
// coded as indexes into the image's value set.
#pragma once

namespace kwz {

// The model's tables, kept in the caller's SlowWorkspace.
struct PixelModelTables {};

}  // namespace kwz
