// The slow coder's own pixel model: palette, low-depth and unfiltered data
// coded as indexes into the image's value set (below n <= 8192), in raster
// order, each step coding one pixel or a run plus the pixel that ends it:
//
//   1. run of the pixel above   (flat surroundings only; binary decisions)
//   2. neighbour choice         (none / N / W / NE / NW, frequency models)
//   3. up to 32 candidates      (binary accept / refuse each)
//   4. list cascade             B[W], A[N], then every colour, with exclusion
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "slowcoder/bit_counter.h"
#include "slowcoder/neighbour_model.h"
#include "rangecoder/range_coder.h"
#include "slowcoder/symbol_context.h"
#include "rangecoder/zeroed_array.h"

namespace kwz {

inline constexpr uint32_t MaxColours = 8192;
inline constexpr uint16_t NoColour = 8192;

// One entry of a row buffer: a colour index and its equality flags.
struct RowEntry {
  uint16_t colour;
  uint8_t f2;  // equals the entry above
  uint8_t f3;  // equals the entry to the left
  uint8_t f4;  // equals the entry above-right
  uint8_t f5;  // equals the entry above-left
  uint8_t f6;  // equals the entry above, two columns right
  uint8_t f7;  // equals the entry above, three columns right
};

// The model's tables, kept in the caller's SlowWorkspace and reset (not
// reallocated) for every image. Large tables are reset lazily: an entry of
// L0/L1 or of the MRU lists whose stamp is not the current generation reads
// as "none", and only the secondary contexts and identifiers handed out are
// cleared.
struct PixelModelTables {
  PixelModelTables();

  // Five row buffers of width + 16 entries (8 padding entries each side).
  std::vector<RowEntry> rowStore;
  uint16_t generation = 0;
  // L0, L1 per (pattern, hash); the MRU list of 8 per hash.
  ScratchArray<uint16_t> lastTwo;
  ZeroedArray<uint16_t> lastTwoStamp;
  ScratchArray<uint16_t> mru;
  ZeroedArray<uint16_t> mruStamp;
  NeighbourRecords records;
  ContextIds ids;
  ZeroedArray<NeighbourModel> contexts;
  BitCounter runParent;
  BitCounter runChild[256];
  BitCounter runLength[48];
  BitCounter candidateParent[16];
  BitCounter candidateChild[4096];
  // B[v] (33 items) and A[v] (99 items) per colour, and the list of all colours.
  ScratchArray<SymbolItem> bItems, aItems, fullItems;
  ScratchArray<SymbolContext> listB, listA;
  SymbolContext full;
  SymbolMask mask;
  uint8_t lastRun[MaxColours];
};

// Gives the colour indexes of row y (w entries): either rows it already
// holds or `buffer` (room for w) filled. Rows are asked for once each, in
// order, so that no index array of the whole image need exist.
using IndexRows = std::function<const uint16_t*(uint32_t y, uint16_t* buffer)>;

// Codes the w x h colour indexes (each below n) through rc.
void EncodePixelIndexes(RangeCoder& rc, PixelModelTables& t, const IndexRows& rows, uint32_t w,
                        uint32_t h, uint32_t n);
// False when the stream is bad.
bool DecodePixelIndexes(RangeCoder& rc, PixelModelTables& t, uint16_t* index, uint32_t w,
                        uint32_t h, uint32_t n);

}  // namespace kwz
