/*
 * Turns one byte position of an interleaved pixel array into a plane of its own, and back. A
 * channel whose mode decorrelates is stored as its byte minus the record's offset minus a
 * prediction from earlier channels, all modulo 256; any other channel is copied as it is. A
 * Predictor is built once per call from the channel records. The work is handed to templates fixed
 * on pixel size and prediction kind, so the per-pixel loops carry no switch. InsertChannel reads
 * its references from the image itself, so those channels must already hold their final bytes when
 * it runs.
 */
#include "filter/channel_transform.h"

#include <cstring>

namespace kwz {

namespace {

// How a decorrelated channel is predicted at one pixel.
struct Predictor {
  // None means the channel is copied plainly; the constructor leaves it so for any channel whose
  // mode does not decorrelate.
  enum Kind { None, Copy0, Copy1, Two, Three } kind = None;
  int r0 = 0, r1 = 0;  // channels at positions 0 and 1
  // Weights in units of 1/128: the predictions shift the weighted sum right by 7, so 128 weighs a
  // reference fully.
  int32_t a = 0, b = 0, c = 0;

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
        // With a=128, b=0 the formula gives (128x + 40) >> 7 = x, since 40 < 128, so a plain copy
        // of the reference yields the same byte without the multiply.
        kind = (a == 128 && b == 0) ? Copy0 : (a == 0 && b == 128) ? Copy1 : Two;
        break;
      // Position 3 and beyond: the three-reference form reads the bytes at offsets 0, 1 and 2 of
      // the pixel directly, not through r0 and r1.
      default: kind = Three; break;
    }
  }

  // The rounding terms are 40 for two references and 63 for three; only the
  // low byte of the quotient matters.
  uint8_t operator()(const uint8_t* px) const {
    switch (kind) {
      case Copy0: return px[r0];
      case Copy1: return px[r1];
      // Example: a = b = 64, references 100 and 50: 6400 + 3200 + 40 = 9640, and 9640 >> 7 = 75.
      case Two: return static_cast<uint8_t>((a * px[r0] + b * px[r1] + 40) >> 7);
      case Three: return static_cast<uint8_t>((a * px[0] + b * px[1] + c * px[2] + 63) >> 7);
      default: return 0;
    }
  }
};

}  // namespace

namespace {

// ExtractChannel with the pixel size and the kind of prediction fixed, so
// that the loop has no branch and the byte offsets are constants.
template <int B, Predictor::Kind K>
void Extract(const PixelArray& image, const Predictor& pred, int ch, uint8_t offset,
             uint8_t* plane) {
  // Points at byte ch of pixel 0; pixel i's byte is then i * B further on.
  const uint8_t* px = image.pixels + ch;
  const size_t count = image.count;
  if constexpr (K == Predictor::None) {
    for (size_t i = 0; i < count; ++i) plane[i] = px[i * B];
  } else {
    const uint8_t* const base = image.pixels;
    const int r0 = pred.r0, r1 = pred.r1;
    const int32_t a = pred.a, b = pred.b, c = pred.c;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = base + i * B;
      int32_t prediction;
      if constexpr (K == Predictor::Copy0) prediction = p[r0];
      if constexpr (K == Predictor::Copy1) prediction = p[r1];
      if constexpr (K == Predictor::Two) prediction = (a * p[r0] + b * p[r1] + 40) >> 7;
      if constexpr (K == Predictor::Three) prediction = (a * p[0] + b * p[1] + c * p[2] + 63) >> 7;
      // Wraps modulo 256. Byte 20, offset 10, prediction 75: 20 - 85 = -65, stored as 191.
      // InsertChannel adds 85 back: 276, which wraps to 20.
      plane[i] = static_cast<uint8_t>(px[i * B] - offset - prediction);
    }
  }
}

template <int B>
void ExtractOfSize(const PixelArray& image, const Predictor& pred, int ch, uint8_t offset,
                   uint8_t* plane) {
  switch (pred.kind) {
    case Predictor::None: return Extract<B, Predictor::None>(image, pred, ch, offset, plane);
    case Predictor::Copy0: return Extract<B, Predictor::Copy0>(image, pred, ch, offset, plane);
    case Predictor::Copy1: return Extract<B, Predictor::Copy1>(image, pred, ch, offset, plane);
    case Predictor::Two: return Extract<B, Predictor::Two>(image, pred, ch, offset, plane);
    case Predictor::Three: return Extract<B, Predictor::Three>(image, pred, ch, offset, plane);
  }
}

}  // namespace

void ExtractChannel(const PixelArray& image, const ChannelRecord channels[4], int ch,
                    uint8_t* plane) {
  const Predictor pred(channels, ch);
  const uint8_t offset = channels[ch].offset;
  // Pixel sizes 1 to 4 take the specialised loops. Any other size falls to the generic loop below,
  // which calls the predictor's switch for every pixel.
  switch (image.bytesPerPixel) {
    case 1: return ExtractOfSize<1>(image, pred, ch, offset, plane);
    case 2: return ExtractOfSize<2>(image, pred, ch, offset, plane);
    case 3: return ExtractOfSize<3>(image, pred, ch, offset, plane);
    case 4: return ExtractOfSize<4>(image, pred, ch, offset, plane);
    default: break;
  }
  const size_t step = static_cast<size_t>(image.bytesPerPixel);
  const uint8_t* px = image.pixels;
  for (size_t i = 0; i < image.count; ++i, px += step) {
    plane[i] = static_cast<uint8_t>(px[ch] - offset - pred(px));
  }
}

namespace {

// InsertChannel with the prediction kind and the pixel size fixed, so that
// the loop carries no switch (Step 0: the size is not one of 2, 3, 4).
template <Predictor::Kind K, size_t Step>
void InsertWith(const Predictor& pred, uint8_t offset, size_t step, size_t count, uint8_t* px,
                int ch, const uint8_t* plane) {
  // Step 0 keeps the step passed at run time, for sizes without their own instance.
  if constexpr (Step != 0) step = Step;
  for (size_t i = 0; i < count; ++i, px += step) {
    uint8_t p = 0;
    if constexpr (K == Predictor::None) {
      // a plain copy (offset 0)
    } else if constexpr (K == Predictor::Copy0) {
      p = px[pred.r0];
    } else if constexpr (K == Predictor::Copy1) {
      p = px[pred.r1];
    } else if constexpr (K == Predictor::Two) {
      p = static_cast<uint8_t>((pred.a * px[pred.r0] + pred.b * px[pred.r1] + 40) >> 7);
    } else {
      p = static_cast<uint8_t>((pred.a * px[0] + pred.b * px[1] + pred.c * px[2] + 63) >> 7);
    }
    // The prediction reads px, the image being rebuilt. That is why the reference channels must be
    // inserted before this one.
    px[ch] = static_cast<uint8_t>(plane[i] + offset + p);
  }
}

template <Predictor::Kind K>
void InsertKind(const Predictor& pred, uint8_t offset, size_t step, size_t count, uint8_t* px,
                int ch, const uint8_t* plane) {
  // Only 3- and 4-byte pixels get a fixed stride. Sizes 1 and 2 use the run-time step.
  switch (step) {
    case 3: InsertWith<K, 3>(pred, offset, step, count, px, ch, plane); break;
    case 4: InsertWith<K, 4>(pred, offset, step, count, px, ch, plane); break;
    default: InsertWith<K, 0>(pred, offset, step, count, px, ch, plane); break;
  }
}

}  // namespace

void InsertChannel(PixelArray& image, const ChannelRecord channels[4], int ch, const uint8_t* plane) {
  const size_t step = static_cast<size_t>(image.bytesPerPixel);
  uint8_t* px = image.pixels;
  const Predictor pred(channels, ch);
  // One byte per pixel with no prediction is a straight copy. memmove is used because the plane
  // may overlap the pixels or be them; when it is them, nothing is copied.
  if (pred.kind == Predictor::None && step == 1) {
    if (px != plane) std::memmove(px, plane, image.count);
    return;
  }
  // Matches ExtractChannel, which subtracts no offset from a channel it does not decorrelate.
  const uint8_t offset = pred.kind == Predictor::None ? 0 : channels[ch].offset;
  switch (pred.kind) {
    case Predictor::None: InsertKind<Predictor::None>(pred, offset, step, image.count, px, ch, plane); break;
    case Predictor::Copy0: InsertKind<Predictor::Copy0>(pred, offset, step, image.count, px, ch, plane); break;
    case Predictor::Copy1: InsertKind<Predictor::Copy1>(pred, offset, step, image.count, px, ch, plane); break;
    case Predictor::Two: InsertKind<Predictor::Two>(pred, offset, step, image.count, px, ch, plane); break;
    default: InsertKind<Predictor::Three>(pred, offset, step, image.count, px, ch, plane); break;
  }
}

// Takes byte ch of each pixel with neither offset nor prediction, whatever the channel's mode.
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
