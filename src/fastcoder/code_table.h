// The eighteen prefix codes of the fast coder, their default lengths, the
// canonical code assignment, length fitting and the table-set header.
//
//   table  0..4   state tables (3..7 symbols)     continuation after a match
//   table  5..9   match tables (128 symbols)      length index | candidate
//   table 10      copy table (32)                 short copy / far copy
//   table 11      zero-run table (24)             kind 2 only
//   table 12..17  rank tables (257)               0 = escape, r = rank r
//
// Codes are emitted as length-bit fields, least significant bit first.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/bit_stream.h"

namespace kwz {

inline constexpr int TableCount = 18;
inline constexpr int MaxCodeLength = 15;
inline constexpr int MaxAlphabet = 257;
inline constexpr int MetaSymbolCount = 21;
inline constexpr int FirstStateTable = 0;
inline constexpr int FirstMatchTable = 5;
inline constexpr int CopyTable = 10;
inline constexpr int ZeroRunTable = 11;
inline constexpr int FirstRankTable = 12;

int AlphabetSize(int table);
// The built-in lengths of a table, AlphabetSize(table) entries.
const uint8_t* DefaultLengths(int table);

// Code values from lengths (0 = unused symbol).
void AssignCodes(const uint8_t* lengths, int n, uint16_t* codes);
// Huffman lengths capped at MaxCodeLength; a single used symbol gets a
// partner so that both have 1-bit codes.
void BuildLengths(const uint32_t* counts, int n, uint8_t* lengths);

// One prefix code with its decoding tables.
class CodeTable {
 public:
  // Takes the lengths of n symbols and builds codes and decoding tables.
  // Returns false when the lengths over-subscribe the code or give no code
  // at all (an incomplete code is accepted; its unused prefixes are bad data
  // when met).
  bool Build(const uint8_t* lengths, int n);

  inline void Encode(BitStream& bs, int s) const { bs.PutBits(codes_[s], lengths_[s]); }
  // The next symbol; marks the stream bad and returns 0 when the bits match
  // no code.
  inline int Decode(BitStream& bs) const { return Decode(view(), bs); }

  // What decoding needs of a table, in one small block; decoders that switch
  // tables per symbol keep these at hand instead of the tables.
  struct DecodeView {
    const uint32_t* lookup;
    uint32_t rootMask;
    int rootBits;
    int peekBits;
  };
  DecodeView view() const { return {lookup_.data(), rootMask_, rootBits_, peekBits_}; }
  static inline int Decode(const DecodeView& t, BitStream& bs) {
    if (bs.HasLoadedBits(t.peekBits)) {
      // The whole longest code is loaded: look it up and drop it in place.
      const int e = Entry(t, bs.LoadedBits());
      bs.DropLoadedBits(e & 15);
      if ((e & 15) == 0) bs.MarkBad();
      return e >> 8;
    }
    const int e = Entry(t, bs.PeekBits(t.peekBits));
    if ((e & 15) == 0) {
      bs.MarkBad();
      return 0;
    }
    bs.SkipBits(e & 15);
    return e >> 8;
  }

  int size() const { return n_; }
  int length(int s) const { return lengths_[s]; }
  uint16_t code(int s) const { return codes_[s]; }

 private:
  int n_ = 0;
  uint8_t lengths_[MaxAlphabet] = {};
  uint16_t codes_[MaxAlphabet] = {};
  // Decoding tables. The root table is indexed by the first rootBits_ bits
  // of the stream; codes longer than that continue in a sub-table. Entries:
  //   leaf:  symbol << 8 | length            (length 1..15)
  //   link:  offset << 8 | LinkFlag | bits   (sub-table of 2^bits entries)
  //   0:     no code starts with these bits
  static constexpr uint32_t LinkFlag = 0x80;
  // The table entry of the code at the start of bits.
  static inline int Entry(const DecodeView& t, uint32_t bits) {
    uint32_t e = t.lookup[bits & t.rootMask];
    if (e & LinkFlag) e = t.lookup[(e >> 8) + ((bits >> t.rootBits) & ((1u << (e & 15)) - 1))];
    return static_cast<int>(e);
  }
  static constexpr int MaxRootBits = 10;
  int rootBits_ = 0;
  uint32_t rootMask_ = 0;
  int peekBits_ = 1;  // the longest code length (at least 1)
  std::vector<uint32_t> lookup_ = std::vector<uint32_t>(2, 0);
};

// The tables of one coded plane. firstTable is 11 for filter kind 2, else 0;
// only tables firstTable..17 take part.
struct TableSet {
  CodeTable tables[TableCount];
};

// Chooses per table between the defaults and lengths fitted to counts[t]
// (AlphabetSize(t) entries each, for t = firstTable..17; a null pointer
// counts as all zero), writes the header and leaves every table of the range
// built with its final lengths. Tables below firstTable are not touched.
void WriteTableSet(BitStream& bs, TableSet& set, int firstTable, const uint32_t* const counts[TableCount]);
// Reads the header; false on bad data (a mask bit below firstTable, a bad
// meta code, corrections running past a table's alphabet, a table whose
// corrected lengths over-subscribe or are empty, a stream that ends early).
// The range is always left built; after a failure, with the defaults.
bool ReadTableSet(BitStream& bs, TableSet& set, int firstTable);

}  // namespace kwz
