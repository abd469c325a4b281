// The metadata blocks a record carries from the file its image was read
// from: a PNG's chunks (png_metadata.h), a bitmap's profile and density
// (bmp_metadata.h), a GIF frame's control (gif_metadata.h).
#pragma once

#include "core/attached_block.h"

namespace kwz {

// True for the tag of one of the three blocks.
bool IsSourceMetadata(const AttachedBlock& block);

// False when a block of one of the three tags is damaged.
bool SourceMetadataIntact(const AttachedBlock& block);

// True when the image is best restored as PNG unless the user chose another
// type: it came from a PNG, or it is a GIF frame with a transparent index,
// which a PNG keeps as tRNS.
bool RestoresAsPng(const AttachedBlock* block);

}  // namespace kwz
