#include "filter/transpose.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kwz {

namespace {

void SwapPixels(uint8_t* a, uint8_t* b, size_t bpp) { std::swap_ranges(a, a + bpp, b); }

// A square image swaps each pixel with its mirror, a block at a time so that
// both blocks stay in the cache.
void TransposeSquare(uint8_t* p, size_t side, size_t bpp) {
  constexpr size_t Block = 64;
  for (size_t by = 0; by < side; by += Block) {
    const size_t yEnd = std::min(by + Block, side);
    for (size_t bx = by; bx < side; bx += Block) {
      const size_t xEnd = std::min(bx + Block, side);
      for (size_t y = by; y < yEnd; ++y) {
        for (size_t x = std::max(bx, y + 1); x < xEnd; ++x) {
          SwapPixels(p + (y * side + x) * bpp, p + (x * side + y) * bpp, bpp);
        }
      }
    }
  }
}

// Any other image follows the permutation's cycles: pixel i = y * w + x goes
// to x * h + y, which is i * h modulo n - 1 (the last pixel stays). A bit a
// pixel marks those already in place.
void TransposeCycles(uint8_t* p, size_t w, size_t h, size_t bpp) {
  constexpr int PrefetchDistance = 16;
  const size_t n = w * h;
  if (n < 3) return;
  const uint64_t modulus = n - 1;
  // i * h modulo n - 1 by a multiplication with the modulus's reciprocal and
  // one correction: a division per pixel would cost more than its move.
  const uint64_t reciprocal = ~uint64_t{0} / modulus;
  __extension__ typedef unsigned __int128 Wide;
  const auto destination = [&](uint64_t i) {
    const uint64_t product = i * h;
    const uint64_t quotient = static_cast<uint64_t>((static_cast<Wide>(product) * reciprocal) >> 64);
    uint64_t rest = product - quotient * modulus;
    while (rest >= modulus) rest -= modulus;
    return static_cast<size_t>(rest);
  };
  std::vector<uint64_t> placed((n + 63) / 64);
  uint8_t carried[8];
  uint8_t displaced[8];
  for (size_t start = 1; start < n - 1; ++start) {
    if ((placed[start / 64] >> (start % 64)) & 1) continue;
    std::memcpy(carried, p + start * bpp, bpp);
    size_t i = start;
    // The pixels a few moves ahead are fetched while these are moved.
    size_t ahead = start;
    for (int k = 0; k < PrefetchDistance; ++k) ahead = destination(ahead);
    do {
      __builtin_prefetch(p + ahead * bpp, 1);
      __builtin_prefetch(&placed[ahead / 64], 1);
      ahead = destination(ahead);
      const size_t j = destination(i);
      uint8_t* to = p + j * bpp;
      std::memcpy(displaced, to, bpp);
      std::memcpy(to, carried, bpp);
      std::memcpy(carried, displaced, bpp);
      placed[j / 64] |= uint64_t{1} << (j % 64);
      i = j;
    } while (i != start);
  }
}

}  // namespace

void TransposeImage(ImageRecord& image) {
  const size_t bpp = static_cast<size_t>(image.bytesPerPixel());
  const size_t w = image.width();
  const size_t h = image.height();
  if (w == h) {
    TransposeSquare(image.pixels(), w, bpp);
  } else {
    TransposeCycles(image.pixels(), w, h, bpp);
  }
  image.setWidth(static_cast<uint16_t>(h));
  image.setHeight(static_cast<uint16_t>(w));
  image.setRowBytes(static_cast<uint32_t>(bpp * h));
  image.setLayout(static_cast<uint8_t>(image.layout() ^ TransposedFlag));
}

}  // namespace kwz
