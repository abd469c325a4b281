// Netpbm images: P1 to P6 read (maximum value 255, no comments), P4, P5, P6 written.
#pragma once

#include "image/image_io.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadPnm(const std::string& path);
bool WritePnm(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
