// Which codings a record tries. The record keeps the smallest of them, so
// every choice stays readable: each record says by its own flags how it was
// coded.
#pragma once

#include <vector>

#include "container/payload_coder.h"
#include "image/image_record.h"

namespace kwz {

// True when the image looks drawn rather than photographed: at least three
// in four pixels of a sample of rows repeat their left neighbour exactly.
// Charts, diagrams, text and screens pass (0.84 to 0.99 on the screen
// corpus); photographs do not (0.59 at most, a moon on a black sky). Looks at
// about 32K pixels at most and stops as soon as the answer is known.
bool LooksDrawn(const ImageRecord& image);

// True when more of the image's columns repeat the column on their left
// than rows repeat the row above (as fractions): the pixel model, whose runs
// follow rows, then codes the transpose smaller (a terminal log: 0.55 of
// columns against 0.07 of rows, 14 against 34 KB). Images of 4 bits or less
// are never transposed: false.
bool ColumnsRepeatMore(const ImageRecord& image);

// The codings to try, the setting's own first (only its filter search may
// store a template). With the fast coder: that one alone, or, with
// options.autoCoder on a drawn image, the slow coder's pixel model on the
// whole image instead (transposed when ColumnsRepeatMore). With the slow coder: also the fast coder (so that -S
// never writes more than the default would), and on a drawn image with
// autoCoder the pixel model on the whole image and on its transpose and, for
// colour images, the filter path with the pixel model on the decorrelated
// channels (joint and per channel, straight and transposed, each run only in
// the turn in which the whole-image pixel model coded smaller); unless
// keepSmallest is off.
std::vector<RecordOptions> CodingsToTry(const ImageRecord& image, const RecordOptions& options);

}  // namespace kwz
