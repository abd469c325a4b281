// FastEncode: class boundaries (model flag), then the parse, then the fitted
// thresholds and code tables, then the stream:
//
//   [class boundaries, nb - 1 x 8 bits]   model flag only
//   thresholds T[0..4]                    30 bits
//   table-set header                      tables 0..17 (kind 2: 11..17)
//   first byte                            8 bits
//   tokens                                positions 1..size-1, escape at size
#include <cassert>
#include <memory>

#include "fastcoder/class_boundaries.h"
#include "fastcoder/code_table.h"
#include "fastcoder/estimate_cost.h"
#include "fastcoder/fast_coder.h"
#include "fastcoder/fast_context.h"
#include "fastcoder/fast_parse.h"
#include "fastcoder/fast_tables.h"
#include "fastcoder/fast_workspace.h"
#include "fastcoder/threshold_search.h"

namespace kwz {
namespace {

// Planes from this size on give their contexts' memory back once parsed.
constexpr uint32_t LargePlaneSamples = uint32_t{1} << 24;

int FirstTableFor(int kind) { return kind == 2 ? ZeroRunTable : 0; }

// The size estimate of the filter search: ideal code lengths of the rank
// groups and of the parse's counts of tables 0..11, plus the raw bits.
uint32_t EstimateBits(const ParseOutput& parse, const RankGrouping& groups, int kind) {
  int64_t bits = 0;
  for (int j = 0; j < RankTableCount; ++j) bits += EstimateCost(groups.counts[j], RankSymbols);
  uint32_t counts[128];
  for (int t = 0; t < FirstRankTable; ++t) {
    parse.stats.ParseCounts(t, counts);
    bits += EstimateCost(counts, AlphabetSize(t));
    if (t == ZeroRunTable && kind == 2) {
      for (int z = 0; z < AlphabetSize(t); ++z) bits += int64_t{zeroRunExtra[z]} * counts[z];
    }
  }
  if (kind != 2) bits += int64_t{FarCopyLowBits} * parse.farCopies;
  return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

}  // namespace

// Declared here so that the members are default-initialised: every coding
// sets up the parts it reads.
FastEncodeWorkspace::FastEncodeWorkspace() {}
FastEncodeWorkspace::~FastEncodeWorkspace() = default;

uint32_t FastEncode(BitWriter& bs, const ChannelCoding& coding, const CodeCounts& counts,
                    const uint8_t* plane, uint32_t size, uint32_t rowLen) {
  auto workspace = std::make_unique<FastEncodeWorkspace>();
  return FastEncode(bs, coding, counts, plane, size, rowLen, *workspace);
}

uint32_t FastEncode(BitWriter& bs, const ChannelCoding& coding, const CodeCounts& counts,
                    const uint8_t* plane, uint32_t size, uint32_t rowLen,
                    FastEncodeWorkspace& workspace) {
  const int kind = coding.filterKind;
  const int flag = coding.modelFlag;
  // No stream can carry an empty plane (it has no first byte); callers never
  // code one.
  if (size == 0) return 0;
  // The model-flag contexts read bytes up to p - W + 4, so such planes need
  // rows of 5 bytes or more; callers guarantee it, and the decoder refuses
  // anything else. Should a caller break the rule, nothing is written and the
  // estimate is as bad as it gets.
  assert(!flag || rowLen >= MinModelFlagRowLen);
  if (flag && rowLen < MinModelFlagRowLen) return UINT32_MAX;

  ClassTable classes;
  if (flag) {
    const int classCount = ClassCountFor(kind, size);
    uint8_t boundaries[16];
    ChooseClassBoundaries(counts.count, size, rowLen, classCount, boundaries);
    for (int i = 0; i < classCount - 1; ++i) bs.PutBits(boundaries[i], 8);
    classes.FromBoundaries(boundaries, classCount - 1);
  }

  ParseOutput& parse = workspace.parse;
  ParsePlane(plane, size, rowLen, kind, flag, classes, workspace.scratch, parse);
  // Writing reads only the tokens: a large plane's contexts (a byte a
  // sample) go before the stream grows, rather than be kept for the next.
  if (size >= LargePlaneSamples) {
    workspace.scratch.contexts.reset();
    workspace.scratch.contextRoom = 0;
  }

  RankGrouping& groups = workspace.groups;
  groups = RankGrouping{};
  ChooseThresholds(parse.stats, coding.estimateOnly, groups);
  if (coding.estimateOnly) return EstimateBits(parse, groups, kind);

  bs.PutBits(groups.thresholds.Field(), ThresholdFieldBits);
  const int firstTable = FirstTableFor(kind);
  const uint32_t* tableCounts[TableCount] = {};
  for (int t = firstTable; t < FirstRankTable; ++t) {
    parse.stats.ParseCounts(t, workspace.tableCounts[t]);
    tableCounts[t] = workspace.tableCounts[t];
  }
  for (int j = 0; j < RankTableCount; ++j) tableCounts[FirstRankTable + j] = groups.counts[j];
  // Builds every table of the range; the tokens use no other.
  TableSet& tables = workspace.tables;
  WriteTableSet(bs, tables, firstTable, tableCounts);

  bs.PutBits(plane[0], 8);
  parse.tokens.Write(bs, tables, groups.groupOf);
  return 0;
}

}  // namespace kwz
