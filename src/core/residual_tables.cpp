#include "core/residual_tables.h"

#include <utility>

namespace kwz {

ResidualTables::ResidualTables(int e) {
  const int s = 2 * e + 1;
  // Zigzag inverse: 0, -1, +1, -2, +2, ... ; code 255 is -128.
  for (int c = 0; c < 256; ++c) residualOfCode[c] = (c & 1) ? -((c + 1) >> 1) : (c >> 1);
  // Move the multiples of s to the small codes: code 2q gives +q*s, 2q - 1 gives -q*s.
  if (e > 0 && s < 128) {
    for (int q = 1; q * s < 128; ++q) {
      const int m = q * s;
      std::swap(residualOfCode[2 * q], residualOfCode[2 * m]);
      std::swap(residualOfCode[2 * q - 1], residualOfCode[2 * m - 1]);
    }
  }
  for (int c = 0; c < 256; ++c) {
    exactCodeOfResidual[residualOfCode[c] & 255] = static_cast<uint8_t>(c);
  }
  for (int b = 0; b < 256; ++b) {
    const int r = b < 128 ? b : b - 256;
    const int mag = r < 0 ? -r : r;
    int code;
    if (b == 128) {
      code = 255;
    } else if (mag <= e) {
      code = 0;
    } else {
      const int q = (mag + e) / s;
      code = r > 0 ? 2 * q : 2 * q - 1;
    }
    codeOfResidual[b] = static_cast<uint8_t>(code);
  }
}

ValueTables::ValueTables(int e) {
  const int s = 2 * e + 1;
  for (int v = 0; v < 256; ++v) valueOfCode[v] = static_cast<uint8_t>(v);
  // Code i gives e + i*s; the loop stops at the first i whose value leaves the byte.
  int i = 0;
  for (; e + i * s < 256; ++i) std::swap(valueOfCode[i], valueOfCode[e + i * s]);
  // When a step still starts below 256, the code after the last one gives 255.
  if (i * s < 256) std::swap(valueOfCode[i], valueOfCode[255]);
  for (int c = 0; c < 256; ++c) exactCodeOfValue[valueOfCode[c]] = static_cast<uint8_t>(c);
  for (int v = 0; v < 256; ++v) codeOfValue[v] = static_cast<uint8_t>(v / s);
}

}  // namespace kwz
