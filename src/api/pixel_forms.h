// Between the library's pixel forms (red, green, blue order, one byte per
// sample) and the image record (blue, green, red order, any depth).
#pragma once

#include <memory>

#include "image/image_record.h"
#include "kwz/kwz.hpp"

namespace kwz {

// The record the program would read from a file of the same pixels: 1
// channel an 8-bit grey image, 3 a 24-bit and 4 a 32-bit one in blue, green,
// red (alpha) order. Throws Error(InvalidArgument) for a view it cannot take.
std::unique_ptr<ImageRecord> RecordOfView(const ImageView& view);

// The image a decoded record gives (the table in kwz.hpp).
Image ImageOfRecord(const ImageRecord& record);

}  // namespace kwz
