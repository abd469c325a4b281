#include "image/raw.h"

namespace kwz {

// Raw files are not supported yet: every file is refused.
std::unique_ptr<ImageRecord> ReadRaw(const std::string&, const RawSettings&, const DirEntry&,
                                     std::unique_ptr<AttachedBlock>*) {
  return nullptr;
}

}  // namespace kwz
