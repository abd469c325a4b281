// Adaptive symbol lists of the pixel model: (symbol, freq) items kept in
// frequency order, with an escape for symbols that are not listed, and the
// mask of symbols already refused for the current pixel.
#pragma once

#include <cstdint>

#include "rangecoder/range_coder.h"

namespace kwz {

struct SymbolItem {
  uint16_t symbol;
  uint8_t freq;
};

struct SymbolContext {
  SymbolItem* items = nullptr;  // room for maxItems, owned by the caller
  uint32_t maxItems = 0;
  uint32_t itemCount = 0;
  uint32_t escFreq = 0;
  uint32_t adaptCount = 0;
  uint32_t adaptLimit = 0;
};

// full = false: an empty list; full = true: the symbols 0..n-1 with freq 1.
void InitSymbolContext(SymbolContext& ctx, SymbolItem* storage, uint32_t n, bool full);

// Symbols 0..8192; a symbol whose byte equals the stamp is masked (refused
// by an earlier list for this pixel) and left out of the frequencies.
struct SymbolMask {
  static constexpr uint32_t Symbols = 8193;
  uint8_t stamp = 1;
  uint8_t bytes[Symbols] = {};

  void Reset() {
    stamp = 1;
    for (uint8_t& b : bytes) b = 0;
  }
  bool Masked(uint32_t sym) const { return bytes[sym] == stamp; }
  void Mask(uint32_t sym) { bytes[sym] = stamp; }
  // Next pixel: after stamp 255 the bytes of symbols 0..n-1 and 8192 are
  // cleared and the stamp starts again at 1.
  void Advance(uint32_t n) {
    if (stamp == 255) {
      for (uint32_t i = 0; i < n; ++i) bytes[i] = 0;
      bytes[Symbols - 1] = 0;
      stamp = 1;
    } else {
      ++stamp;
    }
  }
};

// Codes sym when it is listed (true); otherwise codes an escape and masks
// every item, or codes nothing when no unmasked item is left (false).
// mask may be null (no masking).
bool EncodeSymbolCtx(RangeCoder& rc, SymbolContext& ctx, SymbolMask* mask, uint32_t sym);
// The decoded symbol, or -1 after an escape (or when nothing was coded).
int DecodeSymbolCtx(RangeCoder& rc, SymbolContext& ctx, SymbolMask* mask);
// Learns sym with weight inc without coding it.
void UpdateSymbolCtx(SymbolContext& ctx, uint32_t sym, uint32_t inc);
// Adds sym (known to be absent) as a new item of freq 2, dropping the last
// item of a full list.
void AddSymbolCtx(SymbolContext& ctx, uint32_t sym);
// True when sym is among the first `first` items.
inline bool AmongFirst(const SymbolContext& ctx, uint32_t sym, uint32_t first) {
  const uint32_t end = ctx.itemCount < first ? ctx.itemCount : first;
  for (uint32_t i = 0; i < end; ++i) {
    if (ctx.items[i].symbol == sym) return true;
  }
  return false;
}

}  // namespace kwz
