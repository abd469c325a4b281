// Interleaved coder of the gradient model: an image of 3 or 4 bytes per
// pixel, one model per channel position, pixel by pixel, so that each
// channel's prediction and contexts use the other channels at the same
// pixel. One range-coded section for the whole image.
#include "slowcoder/models/gradient_model.h"
#include "slowcoder/models/gradient_predict.h"
#include "slowcoder/models/gradient_symbol.h"
#include "slowcoder/models/gradient_update.h"

namespace kwz {

namespace {

// Every cell of every buffer before the first row: the rows above the image
// and the stale cells of the current row all read as this cell.
constexpr PixelCell StartCell = {16, 16, -16, 512, 256, 1024, 512, 512, 1, 3};

struct InterleavedCoder {
  InterleavedCoder(const ChannelCoding& coding, const ChannelRecord channels[4],
                   GradientModelTables& tables, uint32_t width, int bytesPerPixel)
      : maps(coding.maxError), coef(InterleavedCoefficients()), B(bytesPerPixel) {
    for (int p = 0; p < B; ++p) {
      channel[p] = channels[p].channelAtPosition & 3;
      const ChannelRecord& rec = channels[channel[p]];
      decorrelate[p] = (rec.mode & DecorrelateBit) != 0;
      for (int k = 0; k < 3; ++k) weight[p][k] = rec.coef[k];
      model[p] = &tables.models[p];
      SetupGradientModel(*model[p], width, p, decorrelate[p], coding, coef, maps);
      model[p]->cells.assign(model[p]->cells.size(), StartCell);
    }
  }

  void StartRow() {
    for (int p = 0; p < B; ++p) StartNextRow(*model[p]);
  }

  // The reference of position p at this pixel, in sixteenths: what the
  // decorrelation would predict from the channels coded before it.
  int32_t Reference(int p, const uint8_t* pixel) const {
    if (!decorrelate[p]) return 0;
    switch (p) {
      case 1:
        return pixel[channel[0]] * 16;
      case 2:
        return (pixel[channel[0]] * weight[2][0] + pixel[channel[1]] * weight[2][1]) >> 3;
      default:
        return (pixel[0] * weight[3][0] + pixel[1] * weight[3][1] + pixel[2] * weight[3][2]) >> 3;
    }
  }

  // Predicts position p at this pixel (its reference set first).
  int Predict(int p, const uint8_t* pixel) {
    GradientModel& m = *model[p];
    m.row[0][0].u = static_cast<int16_t>(Reference(p, pixel));
    GradientNeighbours n;
    n.bias = bias;
    switch (p) {
      case 0:
        n.other1 = model[2];
        n.other2 = model[1];
        return GradientPredict<GradientLayout::Position0>(m, n);
      case 1:
        n.other1 = model[0];
        n.other2 = model[2];
        return GradientPredict<GradientLayout::Position1>(m, n);
      case 2:
        n.other1 = model[0];
        n.other2 = model[1];
        return GradientPredict<GradientLayout::Position2>(m, n);
      default:
        n.other1 = model[2];
        n.other2 = model[0];
        return GradientPredict<GradientLayout::Position2>(m, n);
    }
  }

  // Adapts position p's model to its coded sample and grows the biases by
  // the gradients of the cell just written.
  void Update(int p, BucketModelTable& buckets, int sample, int symbol, int P) {
    GradientModel& m = *model[p];
    GradientUpdate(m, buckets, sample, symbol, sample - P, p != 0);
    const PixelCell& c = m.row[0][-1];
    bias[0] += 32 * c.gNW;
    bias[1] += 32 * c.gNE;
    bias[2] += 32 * c.gW;
    bias[3] += 32 * c.gN;
  }

  void DecayBiases() {
    for (int32_t& b : bias) b >>= 3;
  }

  const ResidualTables maps;
  // The interleaved coder's own copy of the fixed coefficients and rates.
  const GradientCoefficients coef;
  const int B;
  GradientModel* model[4] = {};
  int channel[4] = {};  // byte of the pixel coded at each position
  bool decorrelate[4] = {};
  int32_t weight[4][3] = {};
  int32_t bias[4] = {0, 0, 0, 0};
};

int BytesPerPixelOf(const ImageHeader& header) { return ((header.format & 63) + 7) >> 3; }

// The walk over an image of B = 3 or 4 bytes per pixel, one for both
// directions: encoding rewrites data with the reconstruction, decoding
// fills it. False when the decoder meets a symbol without residual or the
// stream ran past its end.
template <bool Decoding>
bool CodeImage(RangeCoder& rc, const ChannelCoding& coding, const ChannelRecord channels[4],
               GradientModelTables& tables, const ImageHeader& header, int B, uint8_t* data) {
  InterleavedCoder coder(coding, channels, tables, header.width, B);
  BucketModelTable& buckets = rc.buckets();
  uint8_t* pixel = data;
  for (uint32_t y = 0; y < header.height; ++y) {
    if constexpr (Decoding) {
      // A stream that ran past its end is refused; stop decoding it early.
      if (rc.reader().bad()) return false;
    }
    if (y > 0) coder.StartRow();
    for (uint32_t x = 0; x < header.width; ++x, pixel += B) {
      coder.DecayBiases();
      for (int p = 0; p < B; ++p) {
        GradientModel& m = *coder.model[p];
        const int P = coder.Predict(p, pixel);
        const int entries[2] = {m.ctxPos, m.ctxNeg};
        uint8_t& byte = pixel[coder.channel[p]];
        // Encoding: the source value, then its reconstruction.
        uint8_t sample = Decoding ? 0 : byte;
        int s;
        if (!CodeGradientSymbol<Decoding>(rc, m.block->parity[m.tern], entries, coder.maps, P,
                                          sample, sample, s)) {
          return false;
        }
        byte = sample;
        coder.Update(p, buckets, sample, s, P);
      }
    }
  }
  return true;
}

}  // namespace

void EncodeGradientImage(BitWriter& out, const ChannelCoding& coding,
                         const ChannelRecord channels[4], RangeCoder& rc,
                         GradientModelTables& tables, const ImageHeader& header, uint8_t* data) {
  rc.StartEncoding(out);
  rc.PrepareBuckets(2);
  const int B = BytesPerPixelOf(header);
  // Only 3 and 4 bytes per pixel are defined; nobody asks for others.
  if (B >= 3 && B <= 4 && header.width > 0 && header.height > 0) {
    CodeImage<false>(rc, coding, channels, tables, header, B, data);
  }
  rc.FinishEncoding();
}

bool DecodeGradientImage(BitReader& in, const ChannelCoding& coding,
                         const ChannelRecord channels[4], RangeCoder& rc,
                         GradientModelTables& tables, const ImageHeader& header, uint8_t* data) {
  const int B = BytesPerPixelOf(header);
  if (B < 3 || B > 4) return false;
  if (!rc.StartDecoding(in)) return false;
  rc.PrepareBuckets(2);
  if (header.width > 0 && header.height > 0 &&
      !CodeImage<true>(rc, coding, channels, tables, header, B, data)) {
    in.MarkBad();
    return false;
  }
  rc.FinishDecoding();
  return !in.bad();
}

}  // namespace kwz
