// Which of the six rank tables a context uses, chosen from its coverage: the
// number of top list entries that together hold more than 7/8 of its count.
#pragma once

#include <cstdint>

namespace kwz {

inline constexpr int RankTableCount = 6;
// Coverage values are kept in 0..63; anything wider counts as 63.
inline constexpr int MaxCoverage = 63;
inline constexpr int ThresholdFieldBits = 30;

struct TableThresholds {
  // T[0..4] travel in the stream (6 bits each); T[5] is always 0.
  uint8_t T[6] = {24, 14, 9, 7, 0, 0};

  // Unpacks the 30-bit field: T[0] in bits 0-5 up to T[4] in bits 24-29.
  static TableThresholds FromField(uint32_t field) {
    TableThresholds t;
    for (int j = 0; j < 5; ++j) t.T[j] = static_cast<uint8_t>((field >> (6 * j)) & 63);
    t.T[5] = 0;
    return t;
  }
  uint32_t Field() const {
    uint32_t field = 0;
    for (int j = 0; j < 5; ++j) field |= uint32_t{T[j] & 63u} << (6 * j);
    return field;
  }

  // Coverage c >= T[0] uses table 0; otherwise the smallest j >= 1 with
  // T[j] <= c (T[5] = 0 always qualifies).
  int TableFor(int c) const {
    if (c > MaxCoverage) c = MaxCoverage;
    if (c >= T[0]) return 0;
    int j = 1;
    while (T[j] > c) ++j;
    return j;
  }
};

// TableFor over every coverage value, for the decoder's inner loop.
struct TableByCoverage {
  uint8_t table[MaxCoverage + 1];
  explicit TableByCoverage(const TableThresholds& t) {
    for (int c = 0; c <= MaxCoverage; ++c) table[c] = static_cast<uint8_t>(t.TableFor(c));
  }
  int operator[](int c) const { return table[c > MaxCoverage ? MaxCoverage : c]; }
};

}  // namespace kwz
