/*
 * Adaptive frequency lists for coding symbols with escapes. Each context keeps items in decreasing
 * freq order plus an escape weight, and codes a symbol among its unmasked items; on an escape it
 * masks them, so the next context codes among the rest. Promote moves a coded item forward and
 * calls Rescale when a freq nears the 8-bit limit or adaptCount passes adaptLimit. AddSymbolCtx
 * and UpdateSymbolCtx teach a list symbols it did not code. Encoder and decoder sum items in the
 * same order, so both must hold identical lists and masks.
 */
#include "slowcoder/symbol_context.h"

#include <utility>

namespace kwz {

void InitSymbolContext(SymbolContext& ctx, SymbolItem* storage, uint32_t n, bool full) {
  ctx.items = storage;
  ctx.maxItems = n;
  // A full list starts with every symbol at freq 1 and no escape. Other lists start empty with
  // escape weight 2.
  if (full) {
    for (uint32_t i = 0; i < n; ++i) storage[i] = SymbolItem{static_cast<uint16_t>(i), 1};
    ctx.itemCount = n;
    ctx.escFreq = 0;
    ctx.adaptCount = 12 * n;
    ctx.adaptLimit = 8 * n;
  } else {
    ctx.itemCount = 0;
    ctx.escFreq = 2;
    ctx.adaptCount = 18 * n;
    ctx.adaptLimit = 20 * n;
  }
}

namespace {

// Halves every freq (rounding up in lists that adapt faster), restores the
// order by decreasing freq (stable), drops items that fell to 0.
void Rescale(SymbolContext& ctx) {
  // Only lists whose limit is below 20 per item round up; of those set up here, that is the full
  // list. Its freq-1 items therefore never fall to 0.
  const uint32_t r = ctx.adaptLimit < 20 * ctx.maxItems ? 1 : 0;
  SymbolItem* items = ctx.items;
  for (uint32_t i = 0; i < ctx.itemCount; ++i) {
    items[i].freq = static_cast<uint8_t>((items[i].freq + r) >> 1);
  }
  // Insertion sort: stable, and the list is nearly ordered already.
  for (uint32_t i = 1; i < ctx.itemCount; ++i) {
    const SymbolItem item = items[i];
    uint32_t j = i;
    while (j > 0 && items[j - 1].freq < item.freq) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = item;
  }
  // Each dropped item adds 1 to the escape weight, which is then halved rounding up: 5 becomes 3.
  while (ctx.itemCount > 0 && items[ctx.itemCount - 1].freq == 0) {
    --ctx.itemCount;
    ++ctx.escFreq;
  }
  ctx.escFreq -= ctx.escFreq >> 1;
  ctx.adaptCount -= ctx.adaptCount >> 1;
}

// The update of a listed item at pos after it was coded or learnt.
void Promote(SymbolContext& ctx, uint32_t pos, uint32_t inc) {
  SymbolItem* items = ctx.items;
  items[pos].freq = static_cast<uint8_t>(items[pos].freq + inc);
  ctx.adaptCount += inc;
  if (pos > 0) {
    // The item always moves up one place, then keeps moving while its freq exceeds the one before
    // it.
    std::swap(items[pos], items[pos - 1]);
    --pos;
    while (pos > 0 && items[pos].freq > items[pos - 1].freq) {
      std::swap(items[pos], items[pos - 1]);
      --pos;
    }
  }
  // The 252 threshold leaves room in 8 bits for the largest increment passed here, 4.
  if (items[pos].freq >= 252 || ctx.adaptCount > ctx.adaptLimit) Rescale(ctx);
}

}  // namespace

bool EncodeSymbolCtx(RangeCoder& rc, SymbolContext& ctx, SymbolMask* mask, uint32_t sym) {
  uint32_t sum = 0;
  uint32_t low = 0;
  uint32_t pos = ctx.itemCount;
  for (uint32_t i = 0; i < ctx.itemCount; ++i) {
    const SymbolItem& item = ctx.items[i];
    if (mask != nullptr && mask->Masked(item.symbol)) continue;
    if (item.symbol == sym) {
      low = sum;
      pos = i;
    }
    sum += item.freq;
  }
  if (pos < ctx.itemCount) {
    rc.EncodeRange(low, low + ctx.items[pos].freq, sum + ctx.escFreq);
    Promote(ctx, pos, 4);
    return true;
  }
  // With nothing to code among, it returns without coding, matching the decoder when its sum is 0.
  if (sum == 0) return false;
  // The escape takes the top of the range, above every unmasked item.
  rc.EncodeRange(sum, sum + ctx.escFreq, sum + ctx.escFreq);
  if (mask != nullptr) {
    for (uint32_t i = 0; i < ctx.itemCount; ++i) mask->Mask(ctx.items[i].symbol);
  }
  return false;
}

int DecodeSymbolCtx(RangeCoder& rc, SymbolContext& ctx, SymbolMask* mask) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < ctx.itemCount; ++i) {
    if (mask == nullptr || !mask->Masked(ctx.items[i].symbol)) sum += ctx.items[i].freq;
  }
  if (sum == 0) return -1;
  const uint32_t total = sum + ctx.escFreq;
  const uint32_t t = rc.GetTarget(total);
  // A target in the escape band means the symbol lies in a later list.
  if (t >= sum) {
    rc.RemoveRange(sum, total, total);
    if (mask != nullptr) {
      for (uint32_t i = 0; i < ctx.itemCount; ++i) mask->Mask(ctx.items[i].symbol);
    }
    return -1;
  }
  uint32_t low = 0;
  // Same order and masking as the encoder, so the same target finds the same item.
  for (uint32_t i = 0; i < ctx.itemCount; ++i) {
    const SymbolItem item = ctx.items[i];
    if (mask != nullptr && mask->Masked(item.symbol)) continue;
    if (t < low + item.freq) {
      rc.RemoveRange(low, low + item.freq, total);
      Promote(ctx, i, 4);
      return item.symbol;
    }
    low += item.freq;
  }
  return -1;  // not reached: t < sum
}

void AddSymbolCtx(SymbolContext& ctx, uint32_t sym) {
  if (ctx.itemCount < ctx.maxItems) {
    ctx.items[ctx.itemCount++] = SymbolItem{static_cast<uint16_t>(sym), 2};
    ctx.escFreq += 2;
  } else {
    // A full list drops its last, least frequent item, and that item's freq plus 1 goes to the
    // escape weight.
    SymbolItem& last = ctx.items[ctx.itemCount - 1];
    ctx.escFreq += last.freq + 1u;
    last = SymbolItem{static_cast<uint16_t>(sym), 2};
  }
  ctx.adaptCount += 4;
  // The new item moves ahead of the previous last one: [a, b] plus s becomes [a, s, b].
  if (ctx.itemCount > 1) std::swap(ctx.items[ctx.itemCount - 1], ctx.items[ctx.itemCount - 2]);
}

void UpdateSymbolCtx(SymbolContext& ctx, uint32_t sym, uint32_t inc) {
  for (uint32_t i = 0; i < ctx.itemCount; ++i) {
    if (ctx.items[i].symbol == sym) {
      Promote(ctx, i, inc);
      return;
    }
  }
  // An absent symbol is added when there is room. With inc 1 it never evicts an item.
  if (ctx.itemCount < ctx.maxItems || inc > 1) AddSymbolCtx(ctx, sym);
}

}  // namespace kwz
