/*
 * Recognises the PNG, bitmap and GIF metadata blocks by tag and checks them by running each
 * format's parser into a throwaway result, of which only success counts.
 */
#include "image/source_metadata.h"

#include <vector>

#include "image/bmp_metadata.h"
#include "image/gif_metadata.h"
#include "image/png_metadata.h"

namespace kwz {

bool IsSourceMetadata(const AttachedBlock& block) {
  return block.tag == PngMetadataTag || block.tag == BmpMetadataTag ||
         block.tag == GifMetadataTag;
}

bool SourceMetadataIntact(const AttachedBlock& block) {
  switch (block.tag) {
    case PngMetadataTag: {
      std::vector<PngChunkView> entries;
      return ParsePngMetadata(block, entries);
    }
    case BmpMetadataTag: {
      BmpColourInfo colour;
      return ParseBmpMetadata(block, colour);
    }
    case GifMetadataTag: {
      GifFrameControl control;
      return ParseGifMetadata(block, control);
    }
    // Blocks of other tags count as intact, so only these three can be judged damaged.
    default:
      return true;
  }
}

bool RestoresAsPng(const AttachedBlock* block) {
  if (!block) return false;
  if (block->tag == PngMetadataTag) return true;
  // A GIF block counts only when it parses and its control marks a transparent index; a damaged
  // one gives false.
  GifFrameControl control;
  return block->tag == GifMetadataTag && ParseGifMetadata(*block, control) && control.transparent();
}

}  // namespace kwz
