// The fast encoder's token buffer: the parse records every symbol here, and
// the writer codes them once the tables and thresholds are known.
//
//   rank token   bit 15 = 0 | coverage c << 9 | rank (0..256, 0 = escape)
//   other token  bit 15 = 1 | extra follows << 11 | table (0..11) << 7
//                | symbol (0..127)
//   extra word   extra bits (1..11) << 11 | extra value, after a token that
//                says so
//
// Sixteen bits a token keep the buffer at two bytes per plane byte: a plane
// never needs more words than bytes (see Reserve), and the buffer is written
// once and read once, so its size is what it costs.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fastcoder/code_table.h"
#include "core/bit_writer.h"

namespace kwz {

class TokenBuffer {
 public:
  // Room for n words; drops the tokens. The parse reserves size + 1 words
  // for a plane of size bytes and adds tokens without checks: every item
  // covers at least as many plane bytes as it takes words (a rank: 1 byte,
  // 1 word; an opening match that closes at once: 5 bytes, 3 words; a far
  // copy: 12 bytes, 3 words; a zero run: 6 bytes or more, 3 words), so the
  // bytes after the first one and the closing escape need at most size + 1.
  void Reserve(size_t n) {
    if (n > room_) {
      // Not initialised: only the words written are touched.
      words_.reset(new uint16_t[n]);
      room_ = n;
    }
    end_ = words_.get();
  }
  // Drops every token and keeps the room.
  void Clear() { end_ = words_.get(); }
  void AddRank(int c, int rank) {
    *end_++ = static_cast<uint16_t>((c << 9) | rank);
  }
  void Add(int table, int symbol) {
    *end_++ = static_cast<uint16_t>(OtherFlag | (table << 7) | symbol);
  }
  void Add(int table, int symbol, uint32_t extra, int extraBits) {
    if (extraBits == 0) return Add(table, symbol);
    assert(extra < (1u << extraBits) && extraBits <= 11);
    end_[0] = static_cast<uint16_t>(OtherFlag | ExtraFlag | (table << 7) | symbol);
    end_[1] = static_cast<uint16_t>((extraBits << 11) | extra);
    end_ += 2;
  }
  // Words written (a token with extra bits takes two).
  size_t size() const { return static_cast<size_t>(end_ - words_.get()); }

  // Codes every token; a rank token of coverage c uses rank table
  // groupOf[c]. Stops early once the stream has overflowed.
  void Write(BitWriter& bs, const TableSet& set, const uint8_t groupOf[64]) const {
    const CodeTable* rankTable[64];
    for (int c = 0; c < 64; ++c) rankTable[c] = &set.tables[FirstRankTable + groupOf[c]];
    const uint16_t* t = words_.get();
    while (t < end_) {
      // A check for overflow every 65536 words at most.
      const uint16_t* const stop = end_ - t > 0xFFFF ? t + 0xFFFF : end_;
      while (t < stop) {
        const uint32_t w = *t++;
        if (!(w & OtherFlag)) {
          rankTable[w >> 9]->Encode(bs, static_cast<int>(w & 511));
        } else {
          set.tables[(w >> 7) & 15].Encode(bs, static_cast<int>(w & 127));
          if (w & ExtraFlag) {
            const uint32_t e = *t++;
            bs.PutBits(e & 0x7FF, static_cast<int>(e >> 11));
          }
        }
      }
      if (bs.overflowed()) return;
    }
  }

 private:
  static constexpr uint32_t OtherFlag = 0x8000u;
  static constexpr uint32_t ExtraFlag = 0x0800u;
  std::unique_ptr<uint16_t[]> words_;
  size_t room_ = 0;
  uint16_t* end_ = nullptr;
};

}  // namespace kwz
