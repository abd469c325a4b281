// The variable-length LZW code of GIF image data.
#pragma once

#include "image/gif_blocks.h"
#include "image/gif_frame_rows.h"

namespace kwz {

enum class LzwEnd {
  EndCode,    // the end code was read
  DataEnded,  // the sub-blocks (or the file) ended before an end code
  BadData,    // a code out of range, or a first code that names no string
};

// Decodes codes of minCodeSize (2 to 8) plus one bits and more, least
// significant bit first, from the sub-block bytes, handing every index to
// rows, until the end code or the end of the data.
LzwEnd DecodeLzw(SubBlockReader& in, int minCodeSize, GifFrameRows& rows);

}  // namespace kwz
