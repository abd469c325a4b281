#include "slowcoder/models/edge_credit.h"

#include "slowcoder/models/edge_tables.h"

namespace kwz::edge {
namespace {

// The small-value symbol of a value: 0..4 itself, 5 odd, 6 even.
inline int SymbolClass(int x) { return x < 5 ? x : 5 + ((x & 1) ^ 1); }

// Adds n to the frequency of symbol a and to the total. Credits reach models
// that may never code, so a model whose total would leave 15 bits is
// rescaled first, as coding would have done.
inline void Credit(SmallValueModel& m, int a, int n) {
  if ((m.w[0] & 0x7FFFu) + static_cast<uint32_t>(n) >= 32768u) RescaleSmallValueModel(m);
  m.w[1 + a] = static_cast<uint16_t>(m.w[1 + a] + n);
  m.w[0] = static_cast<uint16_t>(m.w[0] + n);
}

// The bucket entry an escape of symbol s in model m would use for escape
// context x (without the bias term of coding).
inline int EscapeEntry(const SmallValueModel& m, int x, int s) {
  const int a = SymbolClass(s);
  const uint32_t total = m.w[0] & 0x7FFFu;
  return x + 128 * (s & 1) + 64 * (2u * m.w[1 + a] > total + m.w[1]);
}

inline void Train(BucketModelTable& table, int entry, int s) {
  TrainBucketValue(table, table.models[entry], (s - 5) >> 1);
}

}  // namespace

void CreditNeighbours(ContextTable& models, BucketModelTable& table, const CodedContext& c) {
  const int ctx = c.ctx;
  const int act = ctx & 7;
  const int s = c.symbol;
  const int a = SymbolClass(s);
  const int aBar = SymbolClass(c.mirrored);
  const bool up = act < 7;
  const bool down = act > 0;

  // The mirrored context: digit 0 in the middle, the other digits reflected.
  int mirror = (ctx & 31) + DigitWeight[0][1];
  for (int k = 1; k < DigitCount; ++k) mirror += DigitWeight[k][2 - c.digit[k]];

  Credit(models[mirror], aBar, 17);
  if (up) {
    Credit(models[ctx + 1], a, 11);
    if (s >= 5) {
      const int x = (c.esc & 7) < 7 ? c.esc + 1 : c.esc;
      Train(table, EscapeEntry(models[ctx + 1], x, s), s);
    }
  }
  if (down) {
    Credit(models[ctx - 1], a, 13);
    if (s >= 5) {
      const int x = (c.esc & 7) > 0 ? c.esc - 1 : c.esc;
      Train(table, EscapeEntry(models[ctx - 1], x, s), s);
    }
  }
  if (models[ctx].w[0] >= 3276) return;

  if (up) Credit(models[mirror + 1], aBar, 7);
  if (down) Credit(models[mirror - 1], aBar, 5);
  if (s >= 5) {
    // The same escape under the neighbouring prediction buckets.
    const int e = EscapeEntry(models[ctx], c.esc, s);
    if ((e & 0x38) < 0x38) Train(table, e + 8, s);
    if ((e & 0x38) > 0) Train(table, e - 8, s);
  }
  for (int k = 0; k < DigitCount; ++k) {
    const int d = c.digit[k];
    const int without = ctx - DigitWeight[k][d];
    if (d == 1) {
      const int c0 = without + DigitWeight[k][0];
      const int c2 = without + DigitWeight[k][2];
      Credit(models[c0], a, 6);
      Credit(models[c2], a, 6);
      if (up) {
        Credit(models[c0 + 1], a, 4);
        Credit(models[c2 + 1], a, 4);
      }
      if (down) {
        Credit(models[c0 - 1], a, 3);
        Credit(models[c2 - 1], a, 3);
      }
    } else {
      const int reflected = without + DigitWeight[k][2 - d];
      const int middle = without + DigitWeight[k][1];
      // Mk: the mirrored context with digit k taken from the coded context's
      // side (k = 0: its own digit; k >= 1: the middle value).
      const int mirrorDigit = k == 0 ? d : 1;
      const int mirrorK = mirror - (k == 0 ? DigitWeight[0][1] : DigitWeight[k][2 - d]) +
                          DigitWeight[k][mirrorDigit];
      Credit(models[reflected], a, 7);
      Credit(models[middle], a, 6);
      Credit(models[mirrorK], aBar, 4);
      if (up) {
        Credit(models[middle + 1], a, 4);
        Credit(models[mirrorK + 1], aBar, 2);
      }
      if (down) {
        Credit(models[middle - 1], a, 3);
        Credit(models[mirrorK - 1], aBar, 2);
      }
    }
  }
}

}  // namespace kwz::edge
