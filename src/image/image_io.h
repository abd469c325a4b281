// The one reader and one writer signature that every outside image format
// follows. A reader returns null on any violation, short read or unsupported
// variant; a writer returns false when the record does not suit it or a write
// fails. Neither throws for bad data.
#pragma once

#include <memory>
#include <string>

#include "image/image_record.h"

namespace kwz {

using ImageReader = std::unique_ptr<ImageRecord> (*)(const std::string& path);
using ImageWriter = bool (*)(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
