// Pixel values of records read from outside files.
#pragma once

#include "image/image_record.h"

namespace kwz {

// Cuts every pixel value to the record's depth. A 3-bit pixel takes a 4-bit
// field and a 5 to 7-bit pixel a whole byte, which a file may fill beyond
// the depth; the palette and the coders expect 2^bits values at most, so the
// high bits are dropped, as the TGA reader does. Other depths are left alone.
void CutValuesToDepth(ImageRecord& image);

}  // namespace kwz
