// Kind 0: no spatial prediction; near-lossless coding quantises the samples
// themselves.
#include <cstddef>

#include "core/near_lossless_step.h"
#include "filter/prediction_filters.h"
#include "core/residual_tables.h"

namespace kwz {

// Each byte is coded on its own, with no neighbour read: the plane receives the code and r the
// value the decoder will reconstruct.
void QuantizePlane(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e) {
  const ValueTables t(e);
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    const CodedSample s = NearLosslessValue(t, plane[i], r[i]);
    plane[i] = s.code;
    r[i] = s.value;
  }
}

// With e = 0 the codes are the samples, so nothing is looked up; otherwise each code becomes its
// value from the ValueTables built for e.
void DequantizePlane(uint8_t* plane, uint32_t w, uint32_t h, int e) {
  if (e == 0) return;
  const ValueTables t(e);
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) plane[i] = t.valueOfCode[plane[i]];
}

}  // namespace kwz
