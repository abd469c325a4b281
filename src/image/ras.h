// Sun raster images: a 32-byte header of eight 32-bit fields (big-endian as
// written by Sun systems, little-endian accepted too), an optional RGB colour
// map, then the pixel rows, each padded to an even number of bytes, stored
// as they are (types 0, 1, 3) or byte-encoded (type 2).
#pragma once

#include "image/image_io.h"

namespace kwz {

inline constexpr uint32_t RasMagic = 0x59A66A95;
// The magic of a big-endian file read as a little-endian value.
inline constexpr uint32_t RasMagicSwapped = 0x956AA659;

// The record, or the reason for refusing the file.
ReadResult ReadRasFile(const std::string& path, const ReadLimits& limits);
// The image alone, under the default limit.
std::unique_ptr<ImageRecord> ReadRas(const std::string& path);

}  // namespace kwz
