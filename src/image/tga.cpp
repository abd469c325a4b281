#include "image/tga.h"

namespace kwz {

// TGA files are not supported yet: every file is refused and nothing is written.
std::unique_ptr<ImageRecord> ReadTga(const std::string&) { return nullptr; }

bool WriteTga(const ImageRecord&, const std::string&, bool) { return false; }

}  // namespace kwz
