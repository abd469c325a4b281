/*
 * Adaptive frequency models that turn integers into range-coder symbols. Small-value and parity
 * models code a first symbol from a few frequencies; larger values escape to a bucket model taken
 * from the section's table through rc.buckets(), so PrepareBuckets must have run first. A bucket
 * model codes one of eight exponential buckets, then refinement bits through that bucket's binary
 * tree. Encoder and decoder apply the same updates after each symbol, so they stay in step only
 * while both make the same calls in the same order. TrainBucketValue applies a similar update
 * without coding anything.
 */
#include "rangecoder/value_models.h"

namespace kwz {

namespace {

// BucketBase is the first value of each bucket; FirstNode is where each bucket's tree starts in
// node: bucket c has c - 1 bits and 2^(c-1) - 1 nodes, so bucket 7's 63 nodes start at 57 and end
// at 120.
constexpr int BucketBase[8] = {0, 1, 2, 4, 8, 16, 32, 64};
constexpr int FirstNode[8] = {0, 0, 0, 1, 4, 11, 26, 57};
// These sum to 635, the start total set in Reset.
constexpr uint16_t StartFrequencies[8] = {205, 124, 147, 83, 48, 16, 8, 4};

// Rounds up: 1 stays 1, 5 becomes 3.
inline uint16_t Halve(uint32_t x) { return static_cast<uint16_t>(x - (x >> 1)); }

// Increments above 256 halve, 33..256 drop by 32, 17..32 drop by 2, and 16 or less stay.
void ShrinkParityIncrement(ParityModel& m) {
  uint16_t& inc = m.w[0];
  if (inc > 256) {
    inc = Halve(inc);
  } else if (inc > 32) {
    inc = static_cast<uint16_t>(inc - 32);
  } else if (inc > 16) {
    inc = static_cast<uint16_t>(inc - 2);
  }
}

// After coding bucket c of model b: rescale when the total grew large, then
// add the increment.
void UpdateBucket(const BucketModelTable& table, BucketModel& b, int c) {
  // Halving all eight frequencies also shrinks the increment, by 16 while above 4 * unit and by 4
  // while above unit.
  if (b.total > 16384) {
    uint32_t sum = 0;
    for (uint16_t& f : b.freq) {
      f = Halve(f);
      sum += f;
    }
    b.total = static_cast<uint16_t>(sum);
    if (b.increment > 4 * table.unit) {
      b.increment = static_cast<uint16_t>(b.increment - 16);
    } else if (b.increment > table.unit) {
      b.increment = static_cast<uint16_t>(b.increment - 4);
    }
  }
  b.freq[c] = static_cast<uint16_t>(b.freq[c] + b.increment);
  b.total = static_cast<uint16_t>(b.total + b.increment);
}

// Both halves are halved once the coded side passes 16384, which keeps their ratio.
void UpdateNode(uint16_t (&node)[2], int bit, uint32_t g) {
  if (node[bit] > 16384) {
    node[0] = Halve(node[0]);
    node[1] = Halve(node[1]);
  }
  node[bit] = static_cast<uint16_t>(node[bit] + g);
}

// The symbol of a small value: 0..4 itself, 5 odd, 6 even.
inline int SmallSymbol(int v) { return v < 5 ? v : 5 + ((v & 1) ^ 1); }

// Rescale (when the total passed 8192) and increment after coding s; returns
// the bucket-table entry an escape uses.
int UpdateSmallValue(SmallValueModel& m, int ctx, int s, uint32_t total) {
  // total is the value before this symbol's increment.
  if (total > 8192) RescaleSmallValueModel(m);
  m.w[1 + s] = static_cast<uint16_t>(m.w[1 + s] + 32);
  m.w[0] = static_cast<uint16_t>(m.w[0] + 32);
  if (s < 5) return -1;
  const uint32_t t = m.w[0] & 0x7FFFu;
  // After the increment, the symbol dominates when twice its count exceeds the total plus symbol
  // 0's count plus 96.
  const int dominant = 2u * m.w[1 + s] > t + m.w[1] + 96u;
  // Example: ctx 10, odd symbol 5, dominant gives entry 10 + 128 + 64 = 202.
  return ctx + 128 * (s == 5) + 64 * dominant;
}

}  // namespace

void BucketModelTable::Reset(int filterKind) {
  kind = filterKind;
  // Kind 2 gives start increment 192 and node increment 8; other kinds give 384 and 64.
  unit = filterKind == 2 ? 8 : 16;
  nodeIncrement = filterKind == 2 ? 8 : 64;
  BucketModel start;
  start.total = 635;
  start.increment = static_cast<uint16_t>(24 * unit);
  for (int i = 0; i < 8; ++i) start.freq[i] = StartFrequencies[i];
  for (auto& n : start.node) {
    // Every tree node starts 60:36, leaning toward bit 0.
    n[0] = 60;
    n[1] = 36;
  }
  models.Reset(start);
}

void RescaleSmallValueModel(SmallValueModel& m) {
  uint32_t mn = 256;
  for (int i = 1; i < 8; ++i) mn = m.w[i] < mn ? m.w[i] : mn;
  uint32_t sum = 0;
  for (int i = 1; i < 8; ++i) {
    const uint32_t f = m.w[i];
    // Example: a frequency of 10 becomes 4 when no frequency is 1 or less, else 5.
    m.w[i] = static_cast<uint16_t>(mn <= 1 ? f - (f >> 1) : (f + 2) / 3);
    sum += m.w[i];
  }
  // Bit 15 marks the model rescaled; readers mask it off the total.
  m.w[0] = static_cast<uint16_t>(32768 + sum);
}

void InitSmallValueModel(SmallValueModel& m) {
  static constexpr uint16_t Start[8] = {22, 8, 2, 2, 2, 2, 3, 3};
  for (int i = 0; i < 8; ++i) m.w[i] = Start[i];
}

void EncodeSmallValue(RangeCoder& rc, SmallValueModel& m, int ctx, int v) {
  const int s = SmallSymbol(v);
  const uint32_t total = m.w[0] & 0x7FFFu;
  uint32_t below = 0;
  for (int i = 0; i < s; ++i) below += m.w[1 + i];
  rc.EncodeRange(below, below + m.w[1 + s], total);
  const int entry = UpdateSmallValue(m, ctx, s, total);
  // Values from 5 send (v - 5) >> 1: 7 is odd symbol 5 with bucket value 1, and decoding gives 5 +
  // 2 * 1.
  if (entry >= 0) EncodeBucketValue(rc, rc.buckets().models[entry], (v - 5) >> 1);
}

int DecodeSmallValue(RangeCoder& rc, SmallValueModel& m, int ctx) {
  const uint32_t total = m.w[0] & 0x7FFFu;
  const uint32_t t = rc.GetTarget(total);
  int s = 0;
  uint32_t below = 0;
  // A damaged total can leave t past the last symbol: the last one takes it.
  while (s < 6 && below + m.w[1 + s] <= t) below += m.w[1 + s++];
  rc.RemoveRange(below, below + m.w[1 + s], total);
  const int entry = UpdateSmallValue(m, ctx, s, total);
  if (entry < 0) return s;
  return s + 2 * DecodeBucketValue(rc, rc.buckets().models[entry]);
}

void HalveParityModel(ParityModel& m) {
  for (int i = 1; i < 4; ++i) m.w[i] = Halve(m.w[i]);
  ShrinkParityIncrement(m);
}

namespace {

void UpdateParity(ParityModel& m, int s) {
  if (m.w[1 + s] > 16384) HalveParityModel(m);
  // w[0] is the parity model's own increment, shrunk only by halving.
  m.w[1 + s] = static_cast<uint16_t>(m.w[1 + s] + m.w[0]);
}

}  // namespace

void EncodeParityValue(RangeCoder& rc, ParityModel& m, const int entries[2], int v) {
  // Symbol 0 is zero, 1 odd, 2 even; odd values use entries[1] and send (v - 1) >> 1, so 3 sends
  // 1.
  const int s = v == 0 ? 0 : 2 - (v & 1);
  const uint32_t total = uint32_t{m.w[1]} + m.w[2] + m.w[3];
  uint32_t below = 0;
  for (int i = 0; i < s; ++i) below += m.w[1 + i];
  rc.EncodeRange(below, below + m.w[1 + s], total);
  UpdateParity(m, s);
  if (v > 0) EncodeBucketValue(rc, rc.buckets().models[entries[v & 1]], (v - 1) >> 1);
}

int DecodeParityValue(RangeCoder& rc, ParityModel& m, const int entries[2]) {
  const uint32_t total = uint32_t{m.w[1]} + m.w[2] + m.w[3];
  const uint32_t t = rc.GetTarget(total);
  int s = 0;
  uint32_t below = 0;
  while (s < 2 && below + m.w[1 + s] <= t) below += m.w[1 + s++];
  rc.RemoveRange(below, below + m.w[1 + s], total);
  UpdateParity(m, s);
  if (s == 0) return 0;
  return s + 2 * DecodeBucketValue(rc, rc.buckets().models[entries[s & 1]]);
}

void EncodeBucketValue(RangeCoder& rc, BucketModel& b, int v) {
  const int c = BucketOf(v);
  uint32_t below = 0;
  for (int i = 0; i < c; ++i) below += b.freq[i];
  rc.EncodeRange(below, below + b.freq[c], b.total);
  const BucketModelTable& table = rc.buckets();
  UpdateBucket(table, b, c);
  if (c < 2) return;
  const int bits = c - 1;
  const int offset = v - BucketBase[c];
  int prefix = 0;
  for (int d = 0; d < bits; ++d) {
    const int bit = (offset >> (bits - 1 - d)) & 1;
    // Nodes are in heap order within the bucket's tree: for v = 5, bucket 3, offset 01 uses node 1
    // for the first bit and node 2 for the second.
    uint16_t(&node)[2] = b.node[FirstNode[c] + (1 << d) + prefix - 1];
    rc.EncodeBit(node[0], node[1], bit);
    UpdateNode(node, bit, table.nodeIncrement);
    prefix = (prefix << 1) | bit;
  }
}

int DecodeBucketValue(RangeCoder& rc, BucketModel& b) {
  const uint32_t t = rc.GetTarget(b.total);
  int c = 0;
  uint32_t below = 0;
  while (c < 7 && below + b.freq[c] <= t) below += b.freq[c++];
  rc.RemoveRange(below, below + b.freq[c], b.total);
  const BucketModelTable& table = rc.buckets();
  UpdateBucket(table, b, c);
  if (c < 2) return c;
  const int bits = c - 1;
  int prefix = 0;
  for (int d = 0; d < bits; ++d) {
    uint16_t(&node)[2] = b.node[FirstNode[c] + (1 << d) + prefix - 1];
    const int bit = rc.DecodeBit(node[0], node[1]);
    UpdateNode(node, bit, table.nodeIncrement);
    prefix = (prefix << 1) | bit;
  }
  return BucketBase[c] + prefix;
}

void TrainBucketValue(const BucketModelTable& table, BucketModel& b, int v) {
  // Training stops once the total passes 32768.
  if (b.total > 32768) return;
  // Example: increment 384 of another kind gives u = 96, so the bucket gains 100; kind 2 at 192
  // gives 6 * 15 = 90.
  const uint32_t u = table.kind == 2 ? (b.increment >> 5) * 15u : (b.increment >> 2) & ~31u;
  const int c = BucketOf(v);
  b.freq[c] = static_cast<uint16_t>(b.freq[c] + 4 + u);
  b.total = static_cast<uint16_t>(b.total + 4 + u);
  if (c < 2) return;
  // This gives 6 per node for kind 2 and 40 for other kinds, with halving at 8192 rather than
  // 16384.
  const uint32_t add = ((table.kind == 2 ? 6u : 5u) * table.nodeIncrement) >> 3;
  const int bits = c - 1;
  const int offset = v - BucketBase[c];
  int prefix = 0;
  for (int d = 0; d < bits; ++d) {
    const int bit = (offset >> (bits - 1 - d)) & 1;
    uint16_t(&node)[2] = b.node[FirstNode[c] + (1 << d) + prefix - 1];
    if (node[bit] > 8192) {
      node[0] = Halve(node[0]);
      node[1] = Halve(node[1]);
    }
    node[bit] = static_cast<uint16_t>(node[bit] + add);
    prefix = (prefix << 1) | bit;
  }
}

}  // namespace kwz
