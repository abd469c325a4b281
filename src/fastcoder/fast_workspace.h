// Working memory of the fast encoder. A caller that codes many planes (the
// filter search's trial codings, the channels of one image) keeps one and
// passes it to every FastEncode: the large tables are then allocated and
// first touched once instead of on every plane. It carries nothing from one
// plane to the next; every coding sets up what it reads.
#pragma once

#include <cstdint>

#include "fastcoder/code_table.h"
#include "fastcoder/fast_parse.h"
#include "fastcoder/threshold_search.h"

namespace kwz {

struct FastEncodeWorkspace {
  FastEncodeWorkspace();
  ~FastEncodeWorkspace();

  ParseScratch scratch;
  ParseOutput parse;
  RankGrouping groups;
  TableSet tables;
  uint32_t tableCounts[FirstRankTable][128];
};

}  // namespace kwz
