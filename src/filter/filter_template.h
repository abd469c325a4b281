// The "Template" setting: a filter search's choice kept for later images.
//
//   bits 0 .. 4B-1  mode nibbles in coding order, position 0 highest,
//                   position B-1 in bits 0-3
//   bits 16-18      bytes per pixel B
//   bit 19          slow coder
//   bit 20          per-channel path (else joint)
//   bit 21          the image was transposed
#pragma once

#include <cstdint>

#include "core/channel_record.h"

namespace kwz {

uint32_t MakeTemplate(const ChannelRecord channels[4], int bytesPerPixel, bool slowCoder,
                      bool perChannel, bool transposed);

inline bool TemplatePerChannel(uint32_t value);

// True when the template was made for this kind of image and coder, and the
// encoder writes its nibbles' modes with this bound (see channel_plan.h).
bool TemplateApplies(uint32_t value, int bytesPerPixel, bool slowCoder, int maxError);

// Gives the channels the template's modes by position.
void ApplyTemplateModes(uint32_t value, int bytesPerPixel, ChannelRecord channels[4]);

inline bool TemplatePerChannel(uint32_t value) { return (value >> 20) & 1; }
inline bool TemplateTransposed(uint32_t value) { return (value >> 21) & 1; }

}  // namespace kwz
