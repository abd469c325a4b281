// The fast encoder's token buffer: the parse records every symbol here, and
// the writer codes them once the tables and thresholds are known. Tokens
// are 16-bit units, so that a plane's tokens take about two bytes a sample:
//
//   rank token   bit 15 = 1 | coverage c << 9 | rank (0..256, 0 = escape)
//   other token  bit 15 = 0 | extra bits << 11 | table (0..11) << 7
//                | symbol (0..127), then the extra value (below 2^15) in
//                a unit of its own when there are extra bits
#pragma once

#include <cstdint>
#include <vector>

#include "fastcoder/code_table.h"
#include "core/bit_writer.h"

namespace kwz {

class TokenBuffer {
 public:
  // Room for n tokens (each with an extra value at most).
  void Reserve(size_t n) { units_.reserve(2 * n); }
  // Drops every token and keeps the room.
  void Clear() { units_.clear(); }
  void AddRank(int c, int rank) {
    units_.push_back(static_cast<uint16_t>(RankFlag | (c << 9) | rank));
  }
  void Add(int table, int symbol, uint32_t extra = 0, int extraBits = 0) {
    units_.push_back(static_cast<uint16_t>((extraBits << 11) | (table << 7) | symbol));
    if (extraBits) units_.push_back(static_cast<uint16_t>(extra));
  }

  // Codes every token; a rank token of coverage c uses rank table
  // groupOf[c]. Stops early once the stream has overflowed.
  void Write(BitWriter& bs, const TableSet& set, const uint8_t groupOf[64]) const {
    size_t i = 0;
    const uint16_t* u = units_.data();
    const uint16_t* const end = u + units_.size();
    while (u < end) {
      const uint32_t t = *u++;
      if (t & RankFlag) {
        const int c = (t >> 9) & 63;
        set.tables[FirstRankTable + groupOf[c]].Encode(bs, t & 511);
      } else {
        set.tables[(t >> 7) & 15].Encode(bs, t & 127);
        const int extraBits = (t >> 11) & 15;
        if (extraBits) bs.PutBits(*u++, extraBits);
      }
      if ((++i & 0xFFFF) == 0 && bs.overflowed()) return;
    }
  }

 private:
  static constexpr uint32_t RankFlag = 0x8000u;
  std::vector<uint16_t> units_;
};

}  // namespace kwz
