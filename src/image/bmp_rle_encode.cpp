#include <algorithm>

#include "image/bmp_rle.h"

namespace kwz {

namespace {

void PutPair(std::vector<uint8_t>& out, size_t first, uint8_t second) {
  out.push_back(static_cast<uint8_t>(first));
  out.push_back(second);
}

// Emits a pending literal of length bytes holding `pixels` pixels. Literals
// too short for absolute mode become runs of one byte (RLE8) or one
// two-pixel byte (RLE4; one pixel at the end of an odd row).
void FlushLiteral(const uint8_t* bytes, size_t length, size_t pixels, bool nibbles,
                  std::vector<uint8_t>& out) {
  if (length == 0) return;
  if (!nibbles && length <= 2) {
    for (size_t k = 0; k < length; ++k) PutPair(out, 1, bytes[k]);
    return;
  }
  if (nibbles && length == 1) {
    PutPair(out, pixels, bytes[0]);
    return;
  }
  PutPair(out, 0, static_cast<uint8_t>(pixels));
  out.insert(out.end(), bytes, bytes + length);
  if (length & 1) out.push_back(0);  // absolute data ends on an even byte count
}

}  // namespace

void EncodeBmpRleRow(const uint8_t* row, uint32_t pixels, int bits, std::vector<uint8_t>& out) {
  const bool nibbles = bits == 4;
  const size_t rowBytes = nibbles ? (size_t{pixels} + 1) / 2 : pixels;
  // Pixels in the bytes [from, to): at 4 bits the last byte of an odd row
  // holds one.
  const auto count = [&](size_t from, size_t to) {
    return nibbles ? std::min<size_t>(2 * to, pixels) - 2 * from : to - from;
  };
  // Longest run or literal in bytes, so that its pixel count fits one byte.
  const size_t maxBytes = nibbles ? 127 : 255;

  size_t literalStart = 0;
  size_t literal = 0;
  size_t i = 0;
  while (i < rowBytes) {
    const size_t limit = std::min(rowBytes - i, maxBytes);
    size_t run = 1;
    while (run < limit && row[i + run] == row[i]) ++run;

    if (run > 2 || (run == 2 && literal == 0)) {
      FlushLiteral(row + literalStart, literal, count(literalStart, i), nibbles, out);
      literal = 0;
      PutPair(out, count(i, i + run), row[i]);
      i += run;
    } else {
      if (literal == 0) literalStart = i;
      ++literal;
      ++i;
      if (literal == maxBytes) {
        FlushLiteral(row + literalStart, literal, count(literalStart, i), nibbles, out);
        literal = 0;
      }
    }
  }
  FlushLiteral(row + literalStart, literal, count(literalStart, i), nibbles, out);
  PutPair(out, 0, 0);  // end of line
}

void EndBmpRle(std::vector<uint8_t>& out) { PutPair(out, 0, 1); }

}  // namespace kwz
