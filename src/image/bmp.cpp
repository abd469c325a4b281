/*
 * Reading gives no image and writing reports failure, for every input.
 */
#include "image/bmp.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadBmp(const std::string&) { return nullptr; }
bool WriteBmp(const ImageRecord&, const std::string&, bool) { return false; }

}  // namespace kwz
