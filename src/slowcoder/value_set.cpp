/*
 * Codes which pixel values an image uses. For up to 8 bits the count goes out uniformly, then each
 * used value as its gap after the one before, through one adaptive list that starts holding every
 * possible gap. Wider samples send a count capped at 8193, then each value byte by byte, low byte
 * first, through byte contexts built on first use. OrderWideValueList test-codes reorderings of a
 * wide list with WideValueListBits and keeps the cheapest, so the decoder reads the values in
 * whatever order the encoder picked.
 */
#include "slowcoder/value_set.h"

#include <algorithm>

#include "core/bit_writer.h"
#include "slowcoder/symbol_context.h"

namespace kwz {

uint32_t EncodeNarrowValueSet(RangeCoder& rc, int bits, const bool* used) {
  const uint32_t size = 1u << bits;
  uint32_t n = 0;
  for (uint32_t v = 0; v < size; ++v) n += used[v];
  // n - 1 is sent so that counts 1..size fit a uniform range of size. A full set needs no gaps,
  // because the decoder rebuilds 0..size-1 itself.
  rc.EncodeUniform(n - 1, size);
  if (n == size) return n;
  // Gaps between used values: 0 .. size - n.
  SymbolItem items[257];
  SymbolContext gaps;
  // n used values leave size - n unused ones to spread, so every gap lies in 0..size - n. Example:
  // bits 2, used {1, 3}: n = 2 goes out as 1 of 4, then gaps 1 (1 - 0) and 1 (3 - 2).
  InitSymbolContext(gaps, items, size - n + 1, true);
  int previous = -1;
  for (uint32_t v = 0; v < size; ++v) {
    if (!used[v]) continue;
    EncodeSymbolCtx(rc, gaps, nullptr, v - static_cast<uint32_t>(previous + 1));
    previous = static_cast<int>(v);
  }
  return n;
}

bool DecodeNarrowValueSet(RangeCoder& rc, int bits, uint8_t* values, uint32_t& n) {
  const uint32_t size = 1u << bits;
  n = rc.DecodeUniform(size) + 1;
  if (n == size) {
    for (uint32_t v = 0; v < size; ++v) values[v] = static_cast<uint8_t>(v);
    return true;
  }
  SymbolItem items[257];
  SymbolContext gaps;
  InitSymbolContext(gaps, items, size - n + 1, true);
  uint32_t next = 0;  // the smallest value the next one can have
  for (uint32_t i = 0; i < n; ++i) {
    const int gap = DecodeSymbolCtx(rc, gaps, nullptr);
    if (gap < 0) return false;
    const uint32_t v = next + static_cast<uint32_t>(gap);
    if (v >= size) return false;  // the gaps overran the value range
    values[i] = static_cast<uint8_t>(v);
    next = v + 1;
  }
  return true;
}

void EncodeWideValueCount(RangeCoder& rc, uint32_t count) {
  // Counts above 8192 collapse to 8193, coded as 8192 of 8193, which the decoder returns as the
  // split marker.
  rc.EncodeUniform((count > MaxListedValues ? MaxListedValues + 1 : count) - 1,
                   MaxListedValues + 1);
}

uint32_t DecodeWideValueCount(RangeCoder& rc) { return rc.DecodeUniform(MaxListedValues + 1) + 1; }

namespace {

// 4B byte contexts of 256 symbols: byte 0 by bit 7 of the previous value's
// low byte, byte j >= 1 at 4j + the top two bits of byte j - 1. Each starts
// full on first use (a short list uses few of them).
struct ByteContexts {
  SymbolContext& operator[](uint32_t c) {
    if (!ready[c]) {
      InitSymbolContext(ctx[c], items[c], 256, true);
      ready[c] = true;
    }
    return ctx[c];
  }
  SymbolItem items[16][256];
  SymbolContext ctx[16];
  bool ready[16] = {};
};

}  // namespace

void EncodeWideValueList(RangeCoder& rc, int bytes, const uint32_t* values, uint32_t count) {
  ByteContexts contexts;
  uint32_t previousLow = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = values[i];
    uint32_t before = 0;
    for (int j = 0; j < bytes; ++j) {
      const uint32_t byte = (v >> (8 * j)) & 0xFF;
      // Example: a previous low byte of 0x9C puts byte 0 in context 1 (0x9C >> 7). A byte 1 that
      // follows a byte 0 of 0x45 takes context 4 + 1 = 5.
      const uint32_t c = j == 0 ? previousLow >> 7 : 4u * j + (before >> 6);
      EncodeSymbolCtx(rc, contexts[c], nullptr, byte);
      before = byte;
    }
    previousLow = v & 0xFF;
  }
}

size_t WideValueListBits(int bytes, const std::vector<uint32_t>& values) {
  BitWriter out;
  out.BeginWrite(values.size() * 8 + 4096);
  RangeCoder rc;
  rc.StartEncoding(out);
  EncodeWideValueList(rc, bytes, values.data(), static_cast<uint32_t>(values.size()));
  rc.FinishEncoding();
  return out.bitsWritten();
}

void OrderWideValueList(int bytes, std::vector<uint32_t>& values) {
  size_t best = WideValueListBits(bytes, values);
  std::vector<uint32_t> list;
  std::vector<uint32_t> chosen;
  // Lead bytes - 1 is not tried: ordering by the top byte first is the increasing order the values
  // arrive in, and best already measures that order.
  for (int lead = bytes - 2; lead >= 0; --lead) {
    // Byte `lead` first, then the others from the most significant down.
    const auto key = [&](uint32_t v) {
      const uint32_t leading = (v >> (8 * lead)) & 0xFF;
      const uint32_t low = v & ((1u << (8 * lead)) - 1);
      // The bytes above lead move down eight bits into lead's place, so high | low is the value
      // with byte lead cut out. Example, bytes 2 and lead 0: 0x0102 gives the key 0x02 << 32 |
      // 0x01.
      const uint32_t high = static_cast<uint32_t>((uint64_t{v} >> (8 * lead + 8)) << (8 * lead));
      return uint64_t{leading} << 32 | high | low;
    };
    list = values;
    std::stable_sort(list.begin(), list.end(),
                     [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    const size_t bits = WideValueListBits(bytes, list);
    // Only a strict gain replaces the kept order, so ties stay with the given order or with the
    // earlier lead.
    if (bits < best) {
      best = bits;
      chosen.swap(list);
    }
  }
  if (!chosen.empty()) values.swap(chosen);
}

void DecodeWideValueList(RangeCoder& rc, int bytes, uint32_t* values, uint32_t count) {
  ByteContexts contexts;
  uint32_t previousLow = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    uint32_t before = 0;
    for (int j = 0; j < bytes; ++j) {
      const uint32_t c = j == 0 ? previousLow >> 7 : 4u * j + (before >> 6);
      const int byte = DecodeSymbolCtx(rc, contexts[c], nullptr);
      // A full list always finds its symbol; -1 cannot come back.
      before = static_cast<uint32_t>(byte < 0 ? 0 : byte);
      v |= before << (8 * j);
    }
    values[i] = v;
    previousLow = v & 0xFF;
  }
}

}  // namespace kwz
