// The alpha a PNG's tRNS chunk gives an image that keeps its palette, grey
// or RGB form in the record while the chunk travels in the metadata block.
#pragma once

#include <memory>

#include "core/attached_block.h"
#include "image/image_record.h"

namespace kwz {

// The 32-bit record (blue, green, red, alpha) of the image: its colours and,
// by the source's colour type, the alpha table of a palette image or 0 for
// the key grey level or colour and 255 elsewhere: the image as it was read
// before the chunk travelled in the block, for outputs that hold alpha only
// as a fourth byte. Without the source's header in the block, the record's
// own PNG form (PngLayoutOf) is the source's. Null when the block is no PNG
// block or holds no tRNS chunk, or the record does not suit it.
std::unique_ptr<ImageRecord> AlphaFromPngTransparency(const ImageRecord& image,
                                                      const AttachedBlock* block);

// For an image that will not keep its form (coded under an error bound, a
// transparent grey level or colour would pick other pixels): the image
// becomes AlphaFromPngTransparency's 32-bit record and the block loses the
// chunks that describe the source's layout (and its header), as the writer
// drops them for any other form. False, with nothing changed, when the block
// gives the image no alpha.
bool TakePngTransparencyIntoAlpha(std::unique_ptr<ImageRecord>& image,
                                  std::unique_ptr<AttachedBlock>& block);

}  // namespace kwz
