// Windows bitmaps with the 40-byte information header: uncompressed, RLE8, RLE4.
#pragma once

#include "image/image_io.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadBmp(const std::string& path);
bool WriteBmp(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
