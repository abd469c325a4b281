// Truevision TGA images.
#pragma once

#include "image/image_io.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadTga(const std::string& path);
bool WriteTga(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
