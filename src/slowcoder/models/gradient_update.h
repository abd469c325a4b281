// Adaptation of the gradient model after a sample has been coded with the
// contexts GradientPredict left in it: the sample's cell, the mixing
// statistics and the two weight updates, the five correction stages and
// their generalisation to related entries, the move to the next column, and
// the smoothing of young coding contexts. Encoder and decoder call it with
// the same arguments, so both models stay identical.
#pragma once

#include "slowcoder/models/gradient_state.h"
#include "rangecoder/value_models.h"

namespace kwz {

// sample: the reconstructed sample (0..255); symbol: the coded symbol
// (0..255); d: sample - P in samples. laterChannel: the model codes a channel
// other than position 0 of an interleaved image (it lends credit to more
// contexts only while they are very young).
void GradientUpdate(GradientModel& m, BucketModelTable& buckets, int sample, int symbol, int d,
                    bool laterChannel);

}  // namespace kwz
