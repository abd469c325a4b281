/*
 * Packs a filter search's per-position modes and its flags into a Template value, checks whether a
 * stored value fits the current image and coder, and writes its modes back onto the channels.
 * Modes are kept by coding position: position p's nibble belongs to
 * channels[channels[p].channelAtPosition], so MakeTemplate and ApplyTemplateModes must see the
 * same position mapping.
 */
#include "filter/filter_template.h"

#include "filter/channel_plan.h"

namespace kwz {

namespace {

// Position 0 is the highest nibble of the 4B mode bits: for B = 3, position 0 is bits 8-11 and
// position 2 bits 0-3.
uint8_t NibbleAt(uint32_t value, int bytesPerPixel, int position) {
  return static_cast<uint8_t>((value >> (4 * (bytesPerPixel - 1 - position))) & 15);
}

}  // namespace

uint32_t MakeTemplate(const ChannelRecord channels[4], int bytesPerPixel, bool slowCoder,
                      bool perChannel, bool transposed) {
  uint32_t value = 0;
  for (int p = 0; p < bytesPerPixel; ++p) {
    // Shifting left before each position puts position 0 highest, the order NibbleAt reads back.
    value = (value << 4) | (channels[channels[p].channelAtPosition].mode & 15u);
  }
  return value | uint32_t{transposed} << 21 | uint32_t{perChannel} << 20 |
         uint32_t{slowCoder} << 19 | static_cast<uint32_t>(bytesPerPixel) << 16;
}

bool TemplateApplies(uint32_t value, int bytesPerPixel, bool slowCoder, int maxError) {
  // Bits 16-19 are compared as one field: bits 16-18 must equal B and bit 19 the slow-coder flag,
  // so B = 3 with the slow coder needs 11.
  if (((value >> 16) & 15) != static_cast<uint32_t>(bytesPerPixel + 8 * slowCoder)) return false;
  // A hand-edited INI value may hold modes no stream can carry, or that
  // this encoder does not write.
  uint8_t modeAt[4] = {};
  for (int p = 0; p < bytesPerPixel; ++p) modeAt[p] = NibbleAt(value, bytesPerPixel, p);
  const PlanScope scope{slowCoder, maxError, !TemplatePerChannel(value), bytesPerPixel};
  return ModesWritable(modeAt, scope);
}

void ApplyTemplateModes(uint32_t value, int bytesPerPixel, ChannelRecord channels[4]) {
  for (int p = 0; p < bytesPerPixel; ++p) {
    channels[channels[p].channelAtPosition].mode = NibbleAt(value, bytesPerPixel, p);
  }
}

}  // namespace kwz
