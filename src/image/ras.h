// Sun raster images.
#pragma once

#include "image/image_io.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadRas(const std::string& path);

}  // namespace kwz
