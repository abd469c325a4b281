// The fast encoder's first pass: the whole plane parsed into tokens (ranks,
// escapes, copy chains or zero runs) while the statistics that fit the code
// tables and thresholds are gathered.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>

#include "fastcoder/candidate_table.h"
#include "fastcoder/fast_context.h"
#include "fastcoder/fast_statistics.h"
#include "fastcoder/fast_tokens.h"
#include "fastcoder/match_finder.h"
#include "fastcoder/rank_list.h"

namespace kwz {

struct ParseOutput {
  FastStatistics stats;
  TokenBuffer tokens;
  uint32_t farCopies = 0;

  // Back to the state of a fresh output, keeping the token buffer's room.
  void Reset() {
    stats.Reset();
    tokens.Clear();
    farCopies = 0;
  }
};

// The parse's large tables, for callers that parse many planes: allocated
// once (the copy tables on first use), set up afresh by every parse.
struct ParseScratch {
  ParseScratch();
  ~ParseScratch();

  std::unique_ptr<RankList[]> lists;       // by context
  std::unique_ptr<uint8_t[]> positionOf;   // [context * 256 + symbol]
  std::unique_ptr<CandidateIndex> index;   // filter kinds 0, 1
  std::unique_ptr<MatchFinder> finder;     // filter kinds 0, 1
  // Model flag: the context by position; room for contextRoom bytes, not
  // initialised (the parse writes every entry it reads).
  std::unique_ptr<uint8_t[]> contexts;
  size_t contextRoom = 0;
};

// Parses positions 1..size-1 of plane and the closing escape at size.
// Needs size >= 1, kind 0..2, flag 0..1, and rowLen >= MinModelFlagRowLen
// when flag is set; classes are the activity classes of a flag-1 plane.
// out is reset first.
void ParsePlane(const uint8_t* plane, uint32_t size, uint32_t rowLen, int kind, int flag,
                const ClassTable& classes, ParseScratch& scratch, ParseOutput& out);
// The same with tables of its own.
void ParsePlane(const uint8_t* plane, uint32_t size, uint32_t rowLen, int kind, int flag,
                const ClassTable& classes, ParseOutput& out);

}  // namespace kwz
