// GIF files, every frame an image of its own.
#pragma once

#include <memory>
#include <string>

#include "image/image_record.h"

namespace kwz {

class GifReader {
 public:
  explicit GifReader(const std::string& path);

  // True when the file starts with "GIF8".
  bool signatureOk() const { return signatureOk_; }
  bool hasFrame() const;
  // The next frame in packed layout with the colour table that applies to it,
  // or null when the file is damaged.
  std::unique_ptr<ImageRecord> NextFrame();

 private:
  bool signatureOk_ = false;
};

}  // namespace kwz
