// Code values from lengths, and the decoding tables built from them.
#include "fastcoder/code_table.h"

#include <algorithm>
#include <vector>

namespace kwz {
namespace {

// Symbols grouped by length (1..15), each group in decreasing symbol order;
// Fill hands them out from the front of each group.
struct CodeFiller {
  std::vector<int> symbols;
  int next[MaxCodeLength + 2] = {};  // next symbol to hand out, per length
  int end[MaxCodeLength + 2] = {};   // end of each length's group
  uint16_t* codes = nullptr;

  bool Empty(int len) const { return next[len] == end[len]; }

  // Walks the 2^(len - used) indexes above `prefix` from the high end: a code
  // of length len for each remaining symbol of that length, then a subtree
  // for the longer codes at each index left over.
  void Fill(uint32_t prefix, int used, int len) {
    for (int i = (1 << (len - used)) - 1; i >= 0; --i) {
      const uint32_t value = prefix + (static_cast<uint32_t>(i) << used);
      if (!Empty(len)) {
        codes[symbols[next[len]++]] = static_cast<uint16_t>(value);
        continue;
      }
      int deeper = len + 1;
      while (deeper <= MaxCodeLength && Empty(deeper)) ++deeper;
      if (deeper > MaxCodeLength) return;  // every symbol has its code
      Fill(value, len, deeper);
    }
  }
};

}  // namespace

void AssignCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  CodeFiller filler;
  filler.codes = codes;
  filler.symbols.reserve(n);
  int first = 0;
  for (int len = 1; len <= MaxCodeLength; ++len) {
    filler.next[len] = static_cast<int>(filler.symbols.size());
    for (int s = n - 1; s >= 0; --s) {
      if (lengths[s] == len) filler.symbols.push_back(s);
    }
    filler.end[len] = static_cast<int>(filler.symbols.size());
    if (first == 0 && !filler.Empty(len)) first = len;
  }
  std::fill(codes, codes + n, uint16_t{0});
  // Over-subscribed lengths leave the symbols that find no room at value 0.
  if (first != 0) filler.Fill(0, 0, first);
}

bool CodeTable::Build(const uint8_t* lengths, int n) {
  n_ = std::clamp(n, 0, MaxAlphabet);
  std::fill(std::begin(lengths_), std::end(lengths_), uint8_t{0});
  std::fill(std::begin(codes_), std::end(codes_), uint16_t{0});
  rootBits_ = 1;
  lookup_.assign(2, 0);

  // Kraft sum in units of 2^-15: over 2^15 means over-subscribed.
  uint32_t kraft = 0;
  int maxLen = 0;
  for (int s = 0; s < n_; ++s) {
    if (lengths[s] == 0) continue;
    if (lengths[s] > MaxCodeLength) return false;
    kraft += 1u << (MaxCodeLength - lengths[s]);
    maxLen = std::max(maxLen, int{lengths[s]});
  }
  // A failed table keeps no lengths and decodes nothing.
  if (kraft == 0 || kraft > (1u << MaxCodeLength)) return false;
  std::copy(lengths, lengths + n_, lengths_);
  AssignCodes(lengths_, n_, codes_);

  const int root = n_ >= MaxAlphabet ? RankRootBits : std::min(maxLen, MaxRootBits);
  const int subBits = std::max(maxLen - root, 0);
  const uint32_t rootSize = 1u << root;
  const uint32_t rootMask = rootSize - 1;
  rootBits_ = root;

  // One sub-table for each root index that longer codes start with,
  // numbered in order of first use (at most one per symbol, so < 512).
  int16_t subOf[1 << MaxRootBits];
  std::fill(subOf, subOf + rootSize, int16_t{-1});
  uint32_t subCount = 0;
  for (int s = 0; s < n_; ++s) {
    if (lengths_[s] <= root) continue;
    int16_t& sub = subOf[codes_[s] & rootMask];
    if (sub < 0) sub = static_cast<int16_t>(subCount++);
  }
  lookup_.assign(rootSize + (subCount << subBits), 0);
  for (uint32_t r = 0; r < rootSize; ++r) {
    if (subOf[r] >= 0) lookup_[r] = static_cast<uint16_t>(subOf[r] << 7 | subBits << 4);
  }

  for (int s = 0; s < n_; ++s) {
    const int len = lengths_[s];
    if (len == 0) continue;
    const auto leaf = static_cast<uint16_t>(s << 4 | len);
    const uint32_t code = codes_[s];
    if (len <= root) {
      for (uint32_t i = code; i < rootSize; i += 1u << len) lookup_[i] = leaf;
    } else {
      const uint32_t base = rootSize + (static_cast<uint32_t>(subOf[code & rootMask]) << subBits);
      for (uint32_t i = code >> root; i < (1u << subBits); i += 1u << (len - root)) lookup_[base + i] = leaf;
    }
  }
  return true;
}

}  // namespace kwz
