#include "filter/filter_template.h"

#include "slowcoder/slow_coder.h"

namespace kwz {

namespace {

uint8_t NibbleAt(uint32_t value, int bytesPerPixel, int position) {
  return static_cast<uint8_t>((value >> (4 * (bytesPerPixel - 1 - position))) & 15);
}

}  // namespace

uint32_t MakeTemplate(const ChannelRecord channels[4], int bytesPerPixel, bool slowCoder,
                      bool perChannel, bool transposed) {
  uint32_t value = 0;
  for (int p = 0; p < bytesPerPixel; ++p) {
    value = (value << 4) | (channels[channels[p].channelAtPosition].mode & 15u);
  }
  return value | uint32_t{transposed} << 21 | uint32_t{perChannel} << 20 |
         uint32_t{slowCoder} << 19 | static_cast<uint32_t>(bytesPerPixel) << 16;
}

bool TemplateApplies(uint32_t value, int bytesPerPixel, bool slowCoder, int maxError) {
  if (((value >> 16) & 15) != static_cast<uint32_t>(bytesPerPixel + 8 * slowCoder)) return false;
  // A hand-edited INI value may hold modes no stream can carry.
  for (int p = 0; p < bytesPerPixel; ++p) {
    const uint8_t mode = NibbleAt(value, bytesPerPixel, p);
    const int kind = FilterKindOf(mode);
    if (kind == 3) return false;
    if (p == 0 && DecorrelatesOf(mode)) return false;
    if (!slowCoder) continue;
    const bool model = (mode & ModelFlagBit) != 0;
    // The slow coder has no model for kind 0, and may lack the others.
    if (model && !SlowModelAvailable(kind)) return false;
    // The gradient model's joint form codes only 3 and 4 bytes per pixel
    // (one byte per pixel goes to its plane form).
    if (model && kind == 2 && bytesPerPixel == 2 && !TemplatePerChannel(value)) return false;
    // Near-lossless per channel, a filtered channel without the model flag
    // has no encoding its decoder inverts (the pixel model codes the
    // quantised plane unfiltered): the search runs instead.
    if (maxError > 0 && TemplatePerChannel(value) && !model && kind != 0) return false;
  }
  // A joint image is decoded with the kind and model flag of one channel:
  // the channels must agree in the flag, and in the kind where it is set.
  if (slowCoder && !TemplatePerChannel(value)) {
    const uint8_t first = NibbleAt(value, bytesPerPixel, 0);
    for (int p = 1; p < bytesPerPixel; ++p) {
      const uint8_t mode = NibbleAt(value, bytesPerPixel, p);
      if (ModelFlagOf(mode) != ModelFlagOf(first)) return false;
      if (ModelFlagOf(mode) && FilterKindOf(mode) != FilterKindOf(first)) return false;
    }
  }
  return true;
}

void ApplyTemplateModes(uint32_t value, int bytesPerPixel, ChannelRecord channels[4]) {
  for (int p = 0; p < bytesPerPixel; ++p) {
    channels[channels[p].channelAtPosition].mode = NibbleAt(value, bytesPerPixel, p);
  }
}

}  // namespace kwz
