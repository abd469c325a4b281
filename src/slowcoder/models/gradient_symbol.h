// The residual symbol of a gradient-model sample, shared by the plane and the
// interleaved coders: quantised with the near-lossless maps, or exact where
// the quantised value would wrap around 0 or 255 of the source channel.
#pragma once

#include <cstdint>

#include "core/residual_tables.h"
#include "rangecoder/value_models.h"

namespace kwz {

// Encoder: the symbol for source sample src predicted at pred (0..255).
// recon holds the channel's value before any decorrelation on entry (the
// same as src when there is none) and the sample the decoder will obtain on
// exit.
inline int ChooseGradientSymbol(const ResidualTables& maps, int pred, uint8_t src,
                                uint8_t& recon) {
  const uint8_t r = static_cast<uint8_t>(src - pred);
  int s = maps.codeOfResidual[r];
  const int rv = pred + maps.residualOfCode[s];
  const int err = recon - ((recon - src + rv) & 255);
  if (err >= -16 && err <= 16) {
    recon = static_cast<uint8_t>(rv);
  } else {
    recon = src;
    s = maps.exactCodeOfResidual[r];
  }
  return s;
}

// Decoder: the sample of symbol s (0..255) predicted at pred.
inline uint8_t GradientSampleOf(const ResidualTables& maps, int pred, int s) {
  return static_cast<uint8_t>(pred + maps.residualOfCode[s]);
}

// Codes the symbol s of one sample predicted at pred with its parity model
// and bucket entries. The encoder codes source sample src, rec holding the
// channel's value on entry (see ChooseGradientSymbol) and the reconstruction
// on exit; the decoder writes the sample to rec. False for the decoder's
// symbol 256 (even, bucket value 127), which has no residual: bad data.
template <bool Decoding>
inline bool CodeGradientSymbol(RangeCoder& rc, ParityModel& parity, const int entries[2],
                               const ResidualTables& maps, int pred, uint8_t src, uint8_t& rec,
                               int& s) {
  if constexpr (Decoding) {
    s = DecodeParityValue(rc, parity, entries);
    if (s > 255) return false;
    rec = GradientSampleOf(maps, pred, s);
  } else {
    s = ChooseGradientSymbol(maps, pred, src, rec);
    EncodeParityValue(rc, parity, entries, s);
  }
  return true;
}

}  // namespace kwz
