/*
 * Picks the offset of each decorrelated channel. One pass over every pixel counts, for each
 * difference, the wrapped value x_target - prediction + bias into a power-of-two histogram. A
 * sliding 256-bin window then finds the densest run, and the end of that run becomes the offset.
 * Templating on depth and count keeps the per-pixel loop unrolled.
 */
#include "filter/decorrelation_offsets.h"

#include <vector>

#include "filter/unrolled.h"

namespace kwz {
namespace {

template <int B, int Count>
void Histograms(const ImageRecord& image, const SampleDifference* shared,
                std::vector<uint32_t>* hist) {
  SampleDifference differences[Count];  // local, so that counting cannot alias them
  uint32_t* counts[Count];
  for (int k = 0; k < Count; ++k) {
    differences[k] = shared[k];
    counts[k] = hist[k].data();
  }
  const size_t pixels = static_cast<size_t>(image.width()) * image.height();
  const uint8_t* p = image.pixels();
  for (size_t i = 0; i < pixels; ++i, p += B) {
    int32_t x[B];
    Unrolled<B>([&](auto c) { x[c] = p[c]; });
    Unrolled<Count>([&](auto k) {
      const SampleDifference& s = differences[k];
      const int32_t v = x[s.prediction.target] - s.prediction.Predict(x) + s.bias;
      // The mask wraps v into 0..bins-1, which needs bins to be a power of two; a negative v wraps
      // too, so -1 lands in bin bins - 1.
      ++counts[k][v & (s.bins - 1)];
    });
  }
}

template <int B>
void Histograms(const ImageRecord& image, const SampleDifference* differences, int count,
                std::vector<uint32_t>* hist) {
  switch (count) {
    case 1:
      Histograms<B, 1>(image, differences, hist);
      break;
    case 2:
      Histograms<B, 2>(image, differences, hist);
      break;
    // Any count other than 1 or 2 takes three differences; ChooseOffsets clamps count before
    // calling.
    default:
      Histograms<B, 3>(image, differences, hist);
      break;
  }
}

}  // namespace

uint8_t OffsetOfRun(const uint32_t* counts, int bins) {
  uint64_t total = 0;
  for (int i = 0; i < 256; ++i) total += counts[i];
  uint64_t best = total;
  int bestEnd = 255;
  for (int end = 256; end < bins; ++end) {
    total += counts[end];
    total -= counts[end - 256];
    // Using >= keeps the later run on ties, so all-zero counts end the run at bins - 1.
    if (total >= best) {
      best = total;
      bestEnd = end;
    }
  }
  // With 512 bins and the best run ending at bin 300, the offset is 301 & 255 = 45.
  return static_cast<uint8_t>((bestEnd + 1) & 255);
}

void ChooseOffsets(const ImageRecord& image, const SampleDifference* differences, int count,
                   uint8_t* offsets) {
  if (count < 1) return;
  if (count > MaxOffsets) count = MaxOffsets;
  std::vector<uint32_t> hist[MaxOffsets];
  for (int k = 0; k < count; ++k) hist[k].assign(differences[k].bins, 0);
  const int bytes = image.bytesPerPixel();
  // Other depths leave the histograms zero, so each offset is bins & 255, which is 0 for
  // power-of-two bins of 256 or more.
  if (bytes == 3) Histograms<3>(image, differences, count, hist);
  if (bytes == 4) Histograms<4>(image, differences, count, hist);
  for (int k = 0; k < count; ++k) offsets[k] = OffsetOfRun(hist[k].data(), differences[k].bins);
}

}  // namespace kwz
