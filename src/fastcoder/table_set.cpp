// The table-set header: an 18-bit mask of corrected tables, then the meta
// code lengths and the corrections to the default lengths as meta tokens.
//
//   token 0..15   correction d for one symbol (new length = default - d mod 16)
//   token 16..20  repeat the previous correction for a run of symbols
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fastcoder/code_table.h"
#include "fastcoder/estimate_cost.h"

namespace kwz {
namespace {

constexpr int MaskBits = TableCount;
constexpr int MetaLengthBits = 4;
constexpr int FirstRunToken = 16;
constexpr int MaxRun = 14;

struct RunToken {
  int base;       // shortest run
  int extraBits;  // run - base follows the token in this many bits
};
constexpr RunToken kRunTokens[5] = {{2, 0}, {3, 0}, {4, 1}, {6, 3}, {14, 0}};

struct Token {
  uint8_t symbol;
  uint8_t extraBits;
  uint8_t extra;
};

Token RunOf(int run) {
  for (int k = 4; k >= 0; --k) {
    if (run >= kRunTokens[k].base) {
      return {static_cast<uint8_t>(FirstRunToken + k), static_cast<uint8_t>(kRunTokens[k].extraBits),
              static_cast<uint8_t>(run - kRunTokens[k].base)};
    }
  }
  return {};  // runs are at least 2
}

// Corrections of one table as tokens. Every table starts with a plain token;
// then runs of the previous correction (at most 14 per token, a single
// repeat as a plain token) alternate with plain tokens for new corrections.
void Tokenise(const uint8_t* corrections, int n, std::vector<Token>& tokens) {
  int prev = -1;
  int j = 0;
  while (j < n) {
    if (prev >= 0) {
      int run = 0;
      while (run < MaxRun && j + run < n && corrections[j + run] == prev) ++run;
      if (run >= 2) {
        tokens.push_back(RunOf(run));
      } else if (run == 1) {
        tokens.push_back({static_cast<uint8_t>(prev), 0, 0});
      }
      j += run;
    }
    if (j < n && corrections[j] != prev) {
      prev = corrections[j];
      tokens.push_back({static_cast<uint8_t>(prev), 0, 0});
      ++j;
    }
  }
}

// True when the lengths give at least one code and do not over-subscribe.
bool UsableLengths(const uint8_t* lengths, int n) {
  uint32_t kraft = 0;
  for (int j = 0; j < n; ++j) {
    if (lengths[j] != 0) kraft += 1u << (MaxCodeLength - lengths[j]);
  }
  return kraft != 0 && kraft <= (1u << MaxCodeLength);
}

// The tables of the default lengths, built once: every plane starts from
// them, and a copy costs a fraction of a build.
const CodeTable& DefaultTable(int t) {
  static const TableSet defaults = [] {
    TableSet set;
    for (int i = 0; i < TableCount; ++i) set.tables[i].Build(DefaultLengths(i), AlphabetSize(i));
    return set;
  }();
  return defaults.tables[t];
}

void BuildDefaults(TableSet& set, int firstTable) {
  for (int t = firstTable; t < TableCount; ++t) set.tables[t] = DefaultTable(t);
}

}  // namespace

void WriteTableSet(BitWriter& bs, TableSet& set, int firstTable, const uint32_t* const counts[TableCount]) {
  uint32_t mask = 0;
  uint32_t metaCounts[MetaSymbolCount] = {};
  std::vector<Token> kept;
  std::vector<Token> tokens;
  uint8_t fitted[MaxAlphabet];
  uint8_t corrections[MaxAlphabet];

  for (int t = firstTable; t < TableCount; ++t) {
    const int n = AlphabetSize(t);
    const uint8_t* defaults = DefaultLengths(t);
    const uint32_t* c = counts[t];
    if (c == nullptr || std::all_of(c, c + n, [](uint32_t v) { return v == 0; })) {
      set.tables[t] = DefaultTable(t);  // never transmitted
      continue;
    }

    BuildLengths(c, n, fitted);
    for (int j = 0; j < n; ++j) corrections[j] = static_cast<uint8_t>((defaults[j] - fitted[j]) & 15);
    tokens.clear();
    Tokenise(corrections, n, tokens);

    // Bits saved on this table's symbols against the bits its header costs.
    int64_t saving = 0;
    for (int j = 0; j < n; ++j) saving += int64_t{defaults[j] - fitted[j]} * int64_t{c[j]};
    uint32_t tableMeta[MetaSymbolCount] = {};
    int64_t tokenBytes = 0;
    for (const Token& token : tokens) {
      saving -= token.extraBits;
      ++tableMeta[token.symbol];
      tokenBytes += token.extraBits != 0 ? 2 : 1;
    }
    const int64_t metaCost = EstimateCost(tableMeta, MetaSymbolCount);
    if (saving - metaCost <= (tokenBytes + 1) / 2) {
      set.tables[t] = DefaultTable(t);
      continue;
    }

    mask |= 1u << t;
    for (int k = 0; k < MetaSymbolCount; ++k) metaCounts[k] += tableMeta[k];
    kept.insert(kept.end(), tokens.begin(), tokens.end());
    set.tables[t].Build(fitted, n);
  }

  bs.PutBits(mask, MaskBits);
  if (mask == 0) return;
  uint8_t metaLengths[MetaSymbolCount];
  BuildLengths(metaCounts, MetaSymbolCount, metaLengths);
  for (uint8_t len : metaLengths) bs.PutBits(len, MetaLengthBits);
  CodeTable meta;
  meta.Build(metaLengths, MetaSymbolCount);
  for (const Token& token : kept) {
    meta.Encode(bs, token.symbol);
    if (token.extraBits != 0) bs.PutBits(token.extra, token.extraBits);
  }
}

bool ReadTableSet(BitReader& in, TableSet& set, int firstTable) {
  // The tables keep their defaults unless the whole header reads cleanly.
  BuildDefaults(set, firstTable);
  const uint32_t mask = in.GetBits(MaskBits);
  if (in.bad()) return false;
  if (mask == 0) return true;
  if ((mask & ((1u << firstTable) - 1)) != 0) return false;  // a table outside the range

  uint8_t metaLengths[MetaSymbolCount];
  for (uint8_t& len : metaLengths) len = static_cast<uint8_t>(in.GetBits(MetaLengthBits));
  CodeTable meta;
  if (in.bad() || !meta.Build(metaLengths, MetaSymbolCount)) return false;

  uint8_t lengths[TableCount][MaxAlphabet];
  int prev = 0;  // carries across tables
  for (int t = firstTable; t < TableCount; ++t) {
    if ((mask >> t & 1) == 0) continue;
    const int n = AlphabetSize(t);
    const uint8_t* defaults = DefaultLengths(t);
    int j = 0;
    while (j < n) {
      const int token = meta.Decode(in);
      if (token < 0 || in.bad()) return false;
      int run = 1;
      if (token < FirstRunToken) {
        prev = token;
      } else {
        const RunToken& r = kRunTokens[token - FirstRunToken];
        run = r.base + (r.extraBits != 0 ? static_cast<int>(in.GetBits(r.extraBits)) : 0);
        if (run > n - j) return false;
      }
      for (int k = 0; k < run; ++k, ++j) lengths[t][j] = static_cast<uint8_t>((defaults[j] - prev) & 15);
    }
  }
  if (in.bad()) return false;

  for (int t = firstTable; t < TableCount; ++t) {
    if ((mask >> t & 1) != 0 && !UsableLengths(lengths[t], AlphabetSize(t))) return false;
  }
  for (int t = firstTable; t < TableCount; ++t) {
    if ((mask >> t & 1) != 0) set.tables[t].Build(lengths[t], AlphabetSize(t));
  }
  return true;
}

}  // namespace kwz
