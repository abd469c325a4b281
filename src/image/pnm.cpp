/*
 * ReadPnm yields no image and WritePnm false, whatever their arguments.
 */
#include "image/pnm.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadPnm(const std::string&) { return nullptr; }
bool WritePnm(const ImageRecord&, const std::string&, bool) { return false; }

}  // namespace kwz
