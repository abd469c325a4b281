#include "container/coder_choice.h"

#include <algorithm>
#include <cstring>

#include "container/channel_fields.h"
#include "core/channel_record.h"
#include "filter/filter_template.h"
#include "slowcoder/slow_coder.h"

namespace kwz {

namespace {

// Rows are sampled evenly so that about this many pixels are compared.
constexpr uint64_t SampledPixels = 1 << 15;

// True when the whole-image pixel model may stand in for the setting's own
// coding: lossless (the pixel model knows no error bound) and exact for the
// record's values.
bool PixelModelFits(const ImageRecord& image, const RecordOptions& options) {
  if (options.maxError > 0 && HasMaxErrorField(image)) return false;
  return SlowCodesExactly(image.header(), image.pixels());
}

// Pixels of `unit` bytes in a row of `pairs` + 1 that differ from their left
// neighbour; the unit is a constant so that the compare stays a few
// instructions (this runs on every photograph).
template <uint32_t Unit>
uint64_t DifferingPairs(const uint8_t* p, uint64_t pairs) {
  uint64_t differing = 0;
  for (uint64_t i = 0; i < pairs; ++i, p += Unit) {
    differing += std::memcmp(p, p + Unit, Unit) != 0;
  }
  return differing;
}

uint64_t DifferingPairs(const uint8_t* p, uint64_t pairs, uint32_t unit) {
  switch (unit) {
    case 1: return DifferingPairs<1>(p, pairs);
    case 2: return DifferingPairs<2>(p, pairs);
    case 3: return DifferingPairs<3>(p, pairs);
    default: return DifferingPairs<4>(p, pairs);
  }
}

// The slow coder's filter path with the pixel model on every channel: the
// channel at position 0 as it is, the others as differences from the
// channels before them (the decorrelation the analysis finds), per channel
// or as one interleaved image. A template carries the modes so that no crop
// search stands in for the whole image's coding.
RecordOptions DecorrelatedPixelModel(const RecordOptions& options, int bytesPerPixel,
                                     bool perChannel, bool transposed) {
  RecordOptions o = options;
  o.slowCoder = 1;
  o.useFilters = 1;
  o.templateUsage = 2;
  ChannelRecord channels[4];
  ResetChannels(channels);
  for (int p = 1; p < bytesPerPixel; ++p) channels[p].mode = MakeMode(0, false, true);
  o.templateValue = MakeTemplate(channels, bytesPerPixel, true, perChannel, transposed);
  o.turnedLikePixelModel = true;
  return o;
}

}  // namespace

bool LooksDrawn(const ImageRecord& image) {
  const uint32_t height = image.height();
  // Sub-byte pixels are compared a byte (several pixels) at a time.
  const uint32_t unit = static_cast<uint32_t>(std::max(image.bytesPerPixel(), 1));
  const uint32_t rowBytes = image.rowBytes();
  if (height == 0 || rowBytes < 2 * unit) return false;
  const uint64_t pairsPerRow = rowBytes / unit - 1;
  const uint32_t step = static_cast<uint32_t>(
      std::max<uint64_t>(1, pairsPerRow * height / SampledPixels));
  const uint64_t rows = (height + step - 1) / step;
  // Drawn when at most a quarter of the pairs differ.
  const uint64_t allowed = rows * pairsPerRow / 4;
  uint64_t differing = 0;
  for (uint32_t y = 0; y < height; y += step) {
    differing += DifferingPairs(image.row(y), pairsPerRow, unit);
    if (differing > allowed) return false;
  }
  return true;
}

bool ColumnsRepeatMore(const ImageRecord& image) {
  const uint32_t width = image.width();
  const uint32_t height = image.height();
  if (image.bitsPerPixel() <= 4 || width < 2 || height < 2) return false;
  const size_t unit = static_cast<size_t>(image.bytesPerPixel());
  const size_t rowBytes = size_t{width} * unit;
  uint64_t sameRows = 0;
  for (uint32_t y = 1; y < height; ++y) {
    sameRows += std::memcmp(image.row(y), image.row(y - 1), rowBytes) == 0;
  }
  uint64_t sameColumns = 0;
  for (uint32_t x = 1; x < width; ++x) {
    const size_t at = x * unit;
    uint32_t y = 0;
    while (y < height && std::memcmp(image.row(y) + at, image.row(y) + at - unit, unit) == 0) ++y;
    sameColumns += y == height;
  }
  return sameColumns * (height - 1) > sameRows * (width - 1);
}

std::vector<RecordOptions> CodingsToTry(const ImageRecord& image, const RecordOptions& options) {
  std::vector<RecordOptions> codings{options};
  // The content test first: it ends early on a photograph.
  const bool wholeImagePixelModel =
      options.autoCoder && LooksDrawn(image) && PixelModelFits(image, options);
  RecordOptions pixelModel = options;
  pixelModel.slowCoder = 1;
  pixelModel.useFilters = 0;
  if (!options.slowCoder) {
    if (wholeImagePixelModel) {
      codings[0] = pixelModel;
      codings[0].transposed = ColumnsRepeatMore(image);
    }
    return codings;
  }
  if (!options.keepSmallest) return codings;
  RecordOptions fast = options;
  fast.slowCoder = 0;
  codings.push_back(fast);
  if (!wholeImagePixelModel) return codings;
  if (options.useFilters) codings.push_back(pixelModel);
  // Sub-byte pixels are never transposed.
  if (image.bitsPerPixel() > 4) {
    pixelModel.transposed = true;
    codings.push_back(pixelModel);
  }
  // Colour images: the pixel model on the channels decorrelated, which
  // leaves fewer distinct values where colours differ by a shade (charts)
  // and nearly empty planes where a grey page is stored as colour.
  const int b = image.bytesPerPixel();
  if (options.useFilters && b >= 3) {
    // They and the search analyse the same pixels alike: once is enough.
    const auto analysis = std::make_shared<KeptAnalysis>();
    codings[0].analysis = analysis;
    for (bool transposed : {false, true}) {
      for (bool perChannel : {false, true}) {
        codings.push_back(DecorrelatedPixelModel(codings[0], b, perChannel, transposed));
      }
    }
  }
  return codings;
}

}  // namespace kwz
