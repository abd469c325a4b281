// Generalisation of a correction stage: after entry I of a stage table has
// been trained, the entries related to it (one activity step away, every
// sign flipped, one sign flipped, with the level raised) move toward the
// same target. Up to 60 entries per stage and sample: the gradient model's
// largest cost, so there are two kernels with identical results, chosen by
// what the processor offers.
#pragma once

#include <cstdint>

#include "slowcoder/models/gradient_state.h"

namespace kwz {

// Moves the entries related to I toward the target tk (or -tk where the
// signs are flipped); T is the stage's dead zone 4e + 1. The entries are all
// distinct and none is I, so the order of their updates does not matter.
void SpreadCorrection(CorrectionEntry* table, int I, uint32_t tk, int32_t T);

// The kernels themselves, for tests that hold them to the same results:
// four entries at a time from anywhere (SSE2 or plain C++), or whole rows of
// the table eight lanes wide where the processor has AVX2 (on others
// SpreadCorrectionRows runs the portable kernel).
void SpreadCorrectionPortable(CorrectionEntry* table, int I, uint32_t tk, int32_t T);
void SpreadCorrectionRows(CorrectionEntry* table, int I, uint32_t tk, int32_t T);
bool SpreadRowsAvailable();

}  // namespace kwz
