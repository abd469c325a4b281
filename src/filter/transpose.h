// Swapping rows and columns of an image of whole-byte pixels.
#pragma once

#include "image/image_record.h"

namespace kwz {

inline constexpr uint8_t TransposedFlag = 0x02;  // layout: the image is stored transposed

// Replaces a W x H image of B-byte pixels by its H x W transpose, in place
// (the pixels are never held twice): width and height swap, the row size
// becomes B * new width, and TransposedFlag toggles.
// Only for records of 5 bits per pixel or more (whole bytes per pixel).
void TransposeImage(ImageRecord& image);

}  // namespace kwz
