// The three prediction filters over one 8-bit plane of w x h bytes, row by
// row, working in place. Forward filters turn samples into codes, inverse
// filters turn codes back into samples.
//
// counts: the 256 counters of a CodeCounts; the forward filters of kinds 1
// and 2 add the codes they emit (kind 1: rows 1..h-1, every column; kind 2:
// rows 1..h-1, columns 1..w-1), which the fast coder reads to choose its
// activity classes.
//
// r (near-lossless forms, e > 0): on entry the channel's source samples, on
// exit the reconstruction the decoder will obtain, in the plane's own domain.
#pragma once

#include <cstdint>

namespace kwz {

// Kind 0: no spatial prediction, only quantisation.
void QuantizePlane(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e);
void DequantizePlane(uint8_t* plane, uint32_t w, uint32_t h, int e);  // nothing when e = 0

// Kind 1: median edge detector.
void ForwardMed(uint8_t* plane, uint32_t w, uint32_t h, uint32_t* counts);
void ForwardMedNearLossless(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e,
                            uint32_t* counts);
void InverseMed(uint8_t* plane, uint32_t w, uint32_t h, int e);

// Kind 2: two-stage adaptive predictor; each call runs with a fresh state.
void ForwardAdaptive(uint8_t* plane, uint32_t w, uint32_t h, uint32_t* counts);
void ForwardAdaptiveNearLossless(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e,
                                 uint32_t* counts);
void InverseAdaptive(uint8_t* plane, uint32_t w, uint32_t h, int e);

}  // namespace kwz
