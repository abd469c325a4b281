#include "image/gif_lzw.h"

#include <cstdint>
#include <memory>

namespace kwz {

namespace {

constexpr uint32_t MaxCodes = 4096;
constexpr uint32_t MaxCodeSize = 12;

// The string table: entry e is the string of prefix[e] followed by
// suffix[e]; every prefix is a smaller code, so a chain ends within
// MaxCodes steps.
struct LzwTable {
  uint16_t prefix[MaxCodes];
  uint8_t suffix[MaxCodes];
  uint8_t stack[MaxCodes + 1];
};

}  // namespace

LzwEnd DecodeLzw(SubBlockReader& in, int minCodeSize, GifFrameRows& rows) {
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t end = clear + 1;
  uint32_t next = clear + 2;
  uint32_t codeSize = static_cast<uint32_t>(minCodeSize) + 1;
  uint32_t limit = 1u << codeSize;
  bool havePrevious = false;
  uint32_t previous = 0;
  uint8_t previousFirst = 0;  // first index of the previous code's string
  auto table = std::make_unique<LzwTable>();

  uint32_t bits = 0;
  uint32_t bitCount = 0;
  for (;;) {
    while (bitCount < codeSize) {
      uint8_t byte;
      if (!in.Next(byte)) return LzwEnd::DataEnded;
      bits |= uint32_t{byte} << bitCount;
      bitCount += 8;
    }
    const uint32_t code = bits & ((1u << codeSize) - 1);
    bits >>= codeSize;
    bitCount -= codeSize;

    if (code == clear) {
      next = clear + 2;
      codeSize = static_cast<uint32_t>(minCodeSize) + 1;
      limit = 1u << codeSize;
      havePrevious = false;
      continue;
    }
    if (code == end) return LzwEnd::EndCode;
    if (code > next || (code == next && !havePrevious)) return LzwEnd::BadData;

    // Unwind the string onto the stack, last index first. The code equal to
    // next is the previous string followed by its own first index.
    uint32_t depth = 0;
    uint32_t c = code;
    if (code == next) {
      table->stack[depth++] = previousFirst;
      c = previous;
    }
    while (c > end) {
      table->stack[depth++] = table->suffix[c];
      c = table->prefix[c];
    }
    const uint8_t first = static_cast<uint8_t>(c);
    table->stack[depth++] = first;
    while (depth > 0) rows.Put(table->stack[--depth]);

    if (havePrevious && next < MaxCodes) {
      table->prefix[next] = static_cast<uint16_t>(previous);
      table->suffix[next] = first;
      ++next;
      if (next == limit && codeSize < MaxCodeSize) {
        ++codeSize;
        limit <<= 1;
      }
    }
    havePrevious = true;
    previous = code;
    previousFirst = first;
  }
}

}  // namespace kwz
