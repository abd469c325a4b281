/*
 * Turns one channel of interleaved pixels into a plane of residuals and back. ExtractChannel
 * subtracts the record's offset and a Predictor value computed from the same pixel's other bytes,
 * and InsertChannel adds both back; all sums wrap modulo 256. A channel whose mode does not
 * decorrelate is copied unchanged, as CopyChannelOut and CopyChannelIn always do.
 */
#include "stream/channel_transform.h"

namespace kwz {

namespace {

// How a decorrelated channel is predicted at one pixel.
struct Predictor {
  enum Kind { None, Copy0, Copy1, Two, Three } kind = None;
  int r0 = 0, r1 = 0;  // channels at positions 0 and 1
  int32_t a = 0, b = 0, c = 0;

  // References come from positions 0 and 1 of the channel table and weights from this channel's
  // record; a non-decorrelating mode keeps kind None, which both loops below treat as a plain
  // copy.
  Predictor(const ChannelRecord channels[4], int ch) {
    const ChannelRecord& rec = channels[ch];
    if (!DecorrelatesOf(rec.mode)) return;
    r0 = channels[0].channelAtPosition;
    r1 = channels[1].channelAtPosition;
    a = rec.coef[0];
    b = rec.coef[1];
    c = rec.coef[2];
    switch (rec.position) {
      case 0: kind = None; break;  // never decorrelated; the reader refuses it
      case 1: kind = Copy0; break;
      case 2:
        // A weight of 128 is one after the shift by 7: (128*v + 40) >> 7 is v for any byte v, so
        // these pairs reduce to a copy.
        kind = (a == 128 && b == 0) ? Copy0 : (a == 0 && b == 128) ? Copy1 : Two;
        break;
      default: kind = Three; break;
    }
  }

  // The rounding terms are 40 for two references and 63 for three; only the
  // low byte of the quotient matters.
  uint8_t operator()(const uint8_t* px) const {
    switch (kind) {
      case Copy0: return px[r0];
      case Copy1: return px[r1];
      case Two: return static_cast<uint8_t>((a * px[r0] + b * px[r1] + 40) >> 7);
      case Three: return static_cast<uint8_t>((a * px[0] + b * px[1] + c * px[2] + 63) >> 7);
      default: return 0;
    }
  }
};

}  // namespace

void ExtractChannel(const PixelArray& image, const ChannelRecord channels[4], int ch,
                    uint8_t* plane) {
  const size_t step = static_cast<size_t>(image.bytesPerPixel);
  const uint8_t* px = image.pixels;
  const Predictor pred(channels, ch);
  if (pred.kind == Predictor::None) {
    for (size_t i = 0; i < image.count; ++i, px += step) plane[i] = px[ch];
    return;
  }
  const uint8_t offset = channels[ch].offset;
  for (size_t i = 0; i < image.count; ++i, px += step) {
    plane[i] = static_cast<uint8_t>(px[ch] - offset - pred(px));
  }
}

void InsertChannel(PixelArray& image, const ChannelRecord channels[4], int ch, const uint8_t* plane) {
  const size_t step = static_cast<size_t>(image.bytesPerPixel);
  uint8_t* px = image.pixels;
  const Predictor pred(channels, ch);
  if (pred.kind == Predictor::None) {
    for (size_t i = 0; i < image.count; ++i, px += step) px[ch] = plane[i];
    return;
  }
  const uint8_t offset = channels[ch].offset;
  // Prediction reads other bytes of the pixel, so the channels it references must already hold
  // their restored values. Example: pixel 10, offset 3, prediction 20 gives residual 243 (10-3-20
  // wraps); 243+3+20 = 266 wraps back to 10.
  for (size_t i = 0; i < image.count; ++i, px += step) {
    px[ch] = static_cast<uint8_t>(plane[i] + offset + pred(px));
  }
}

void CopyChannelOut(const PixelArray& image, int ch, uint8_t* plane) {
  const size_t step = static_cast<size_t>(image.bytesPerPixel);
  const uint8_t* px = image.pixels + ch;
  for (size_t i = 0; i < image.count; ++i, px += step) plane[i] = *px;
}

void CopyChannelIn(PixelArray& image, int ch, const uint8_t* plane) {
  const size_t step = static_cast<size_t>(image.bytesPerPixel);
  uint8_t* px = image.pixels + ch;
  for (size_t i = 0; i < image.count; ++i, px += step) *px = plane[i];
}

}  // namespace kwz
