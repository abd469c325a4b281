// Headerless raw images, read with the geometry of the raw settings.
#pragma once

#include <memory>
#include <string>

#include "image/image_io.h"
#include "platform/file_search.h"
#include "core/attached_block.h"

namespace kwz {

struct RawSettings {
  int RawMode = 0;        // read every input as a raw image
  int HeaderSize = 0;     // bytes before the first row
  int XSize = 512;        // pixels per row, not 0
  int YSize = 512;        // rows, not 0
  int BytesPerPixel = 1;  // 1..4
  int Alignment = 1;      // row alignment in bytes, 1..65535
  int ArchiveMode = 0;    // keep header, padding and trailer for an exact restore
};

// Reads YSize rows of XSize pixels of BytesPerPixel bytes (1 byte: grey)
// after HeaderSize bytes, each row padded to a multiple of Alignment; bytes
// after the last row are the trailer. In archive mode the metadata is the
// file's RawArchiveInfo block (name and times from entry). Refused, with the
// reason, when the geometry does not fit the file or the pixel limit, or a
// read fails.
ReadResult ReadRawFile(const std::string& path, const RawSettings& settings,
                       const DirEntry& entry, const ReadLimits& limits);

// The same under the default limit; *block receives the RawArchiveInfo block
// in archive mode (without block, archive mode is not used).
std::unique_ptr<ImageRecord> ReadRaw(const std::string& path, const RawSettings& settings,
                                     const DirEntry& entry, std::unique_ptr<AttachedBlock>* block);

}  // namespace kwz
