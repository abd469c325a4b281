#include "image/ras.h"

namespace kwz {

// Sun raster files are not supported yet: every file is refused.
std::unique_ptr<ImageRecord> ReadRas(const std::string&) { return nullptr; }

}  // namespace kwz
