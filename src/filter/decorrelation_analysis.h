// The whole-image analysis that fixes the channel order, the decorrelation
// coefficients and the offsets before the filter search picks the modes.
#pragma once

#include "image/image_record.h"
#include "core/channel_record.h"

namespace kwz {

struct AnalysisOptions {
  int fsq = 1;          // search quality 0..9
  bool refine = false;  // search around the least-squares coefficients
  bool slowCoder = false;
  bool operator==(const AnalysisOptions&) const = default;
};

// An image's analysis kept for further codings of the same pixels, which
// then differ only in their modes: the options it was made with and what it
// found.
struct KeptAnalysis {
  bool made = false;
  AnalysisOptions options;
  ChannelRecord channels[4];
};

// Resets channels[0..3] (identity order, mode 0, offset and coefficients 0),
// then, for 3 or 4 bytes per pixel, sets the order of channels 0..2, the
// coefficients of the channel at position 2 (and of channel 3), and the
// offsets of the channels at positions 1, 2 (and 3). Modes stay 0.
void AnalyseDecorrelation(const ImageRecord& image, const AnalysisOptions& options,
                          ChannelRecord channels[4]);
// The same, taken from `kept` when it holds an analysis made with the same
// options (the caller vouches that the pixels are the same); otherwise made
// and, when kept is given, kept there.
void AnalyseDecorrelation(const ImageRecord& image, const AnalysisOptions& options,
                          ChannelRecord channels[4], KeptAnalysis* kept);

}  // namespace kwz
