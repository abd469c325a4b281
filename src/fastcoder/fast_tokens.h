// The fast encoder's token buffer: the parse records every symbol here, and
// the writer codes them once the tables and thresholds are known.
//
//   rank token   bit 31 = 1 | coverage c << 9 | rank (0..256, 0 = escape)
//   other token  bit 31 = 0 | extra value << 16 | extra bits << 12
//                | table (0..11) << 8 | symbol (0..127)
#pragma once

#include <cstdint>
#include <vector>

#include "fastcoder/code_table.h"
#include "core/bit_writer.h"

namespace kwz {

class TokenBuffer {
 public:
  void Reserve(size_t n) { tokens_.reserve(n); }
  // Drops every token and keeps the room.
  void Clear() { tokens_.clear(); }
  void AddRank(int c, int rank) {
    tokens_.push_back(RankFlag | (static_cast<uint32_t>(c) << 9) | static_cast<uint32_t>(rank));
  }
  void Add(int table, int symbol, uint32_t extra = 0, int extraBits = 0) {
    tokens_.push_back((extra << 16) | (static_cast<uint32_t>(extraBits) << 12) |
                      (static_cast<uint32_t>(table) << 8) | static_cast<uint32_t>(symbol));
  }
  size_t size() const { return tokens_.size(); }
  const std::vector<uint32_t>& tokens() const { return tokens_; }

  // Codes every token; a rank token of coverage c uses rank table
  // groupOf[c]. Stops early once the stream has overflowed.
  void Write(BitWriter& bs, const TableSet& set, const uint8_t groupOf[64]) const {
    size_t i = 0;
    for (const uint32_t t : tokens_) {
      if (t & RankFlag) {
        const int c = (t >> 9) & 63;
        set.tables[FirstRankTable + groupOf[c]].Encode(bs, t & 511);
      } else {
        set.tables[(t >> 8) & 15].Encode(bs, t & 127);
        const int extraBits = (t >> 12) & 15;
        if (extraBits) bs.PutBits(t >> 16, extraBits);
      }
      if ((++i & 0xFFFF) == 0 && bs.overflowed()) return;
    }
  }

 private:
  static constexpr uint32_t RankFlag = 0x80000000u;
  std::vector<uint32_t> tokens_;
};

}  // namespace kwz
