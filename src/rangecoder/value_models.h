// Adaptive value models shared by the sample models of the slow coder. All
// counts are 16-bit; all halvings are x - (x >> 1), which keeps a count of 1.
//
//   SmallValueModel  values 0..4 directly, larger ones as "odd >= 5" or
//                    "even >= 6" followed by a bucket value
//   ParityModel      zero / odd / even, then a bucket value
//   BucketModel      0..127 as one of 8 exponential buckets plus refinement
//                    bits from a binary tree per bucket
//   BucketModelTable the 1024 bucket models of one range-coded section
#pragma once

#include <cstdint>

#include "rangecoder/range_coder.h"

namespace kwz {

struct SmallValueModel {
  // word 0: bits 0-14 the total, bit 15 set once rescaled;
  // words 1-7: frequencies of symbols 0..6.
  uint16_t w[8];
};

struct ParityModel {
  // word 0: the increment; words 1-3: frequencies of zero, odd, even.
  uint16_t w[4];
};

struct BucketModel {
  uint16_t total;
  uint16_t increment;
  uint16_t freq[8];
  uint16_t node[120][2];  // (f0, f1) of the refinement trees of buckets 2..7
};

// The models of a table, each set to the start model when first used in a
// section: a section that escapes rarely (a small image above all) touches
// a few of the 1024 models, and a reset clears 16 words instead of 500 KB.
class BucketModels {
 public:
  static constexpr int Size = 1024;
  void Reset(const BucketModel& start) {
    start_ = start;
    for (uint64_t& word : live_) word = 0;
  }
  BucketModel& operator[](int i) {
    uint64_t& word = live_[static_cast<unsigned>(i) >> 6];
    const uint64_t bit = uint64_t{1} << (i & 63);
    if (!(word & bit)) {
      word |= bit;
      slots_[i] = start_;
    }
    return slots_[i];
  }

 private:
  BucketModel start_{};
  uint64_t live_[Size / 64] = {};
  BucketModel slots_[Size];
};

struct BucketModelTable {
  static constexpr int Size = BucketModels::Size;
  // Starts every model; the increments depend on the filter kind.
  void Reset(int filterKind);

  int kind = 0;       // the filter kind of the model using the table
  uint32_t unit = 0;  // k: 8 for kind 2, else 16
  uint32_t nodeIncrement = 0;  // g: 8 for kind 2, else 64
  BucketModels models;
};

void InitSmallValueModel(SmallValueModel& m);
// Shrinks the frequencies (halved when one is down to 1, else divided by 3)
// and sets the rescaled flag: word 0 = 32768 + their sum.
void RescaleSmallValueModel(SmallValueModel& m);
// ctx: base index into the section's bucket table; an escape uses
// ctx + 128*(odd) + 64*(dominance), which must lie below 1024.
void EncodeSmallValue(RangeCoder& rc, SmallValueModel& m, int ctx, int v);
int DecodeSmallValue(RangeCoder& rc, SmallValueModel& m, int ctx);

// entries[0] codes even values, entries[1] odd ones.
void EncodeParityValue(RangeCoder& rc, ParityModel& m, const int entries[2], int v);
int DecodeParityValue(RangeCoder& rc, ParityModel& m, const int entries[2]);
void HalveParityModel(ParityModel& m);

// 0 <= v <= 127.
void EncodeBucketValue(RangeCoder& rc, BucketModel& b, int v);
int DecodeBucketValue(RangeCoder& rc, BucketModel& b);
// Updates b as if v had been coded, writing nothing.
void TrainBucketValue(const BucketModelTable& table, BucketModel& b, int v);

// The bucket of a value 0..127 (0, 1, 2-3, 4-7, ... 64-127).
inline int BucketOf(int v) {
  int c = 0;
  while (v > 0) {
    v >>= 1;
    ++c;
  }
  return c;
}

}  // namespace kwz
