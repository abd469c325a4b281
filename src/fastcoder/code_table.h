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

#include "core/bit_reader.h"
#include "core/bit_writer.h"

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

  inline void Encode(BitWriter& bs, int s) const { bs.PutBits(codes_[s], lengths_[s]); }
  // Decoding tables (16-bit entries). The root table is indexed by the
  // first rootBits of the stream; codes longer than that continue in one of
  // the sub-tables after it, all of 2^subBits entries:
  //   leaf:  symbol << 4 | length                      (length 1..15)
  //   link:  number << 7 | subBits << 4                 (sub-table `number`)
  //   0:     no code starts with these bits
  // Tables of the full alphabet (the rank tables) always get a root of
  // RankRootBits, so that a decoder switching between them per symbol needs
  // only where their lookup starts.
  static constexpr int MaxRootBits = 10;
  static constexpr int RankRootBits = 10;
  struct DecodeView {
    const uint16_t* lookup;
    int rootBits;
  };
  DecodeView view() const { return {lookup_.data(), rootBits_}; }

  // The entry of the code at the start of bits (a BitReader's bits(), at
  // least MaxCodeLength of them valid): symbol = entry >> 4, length =
  // entry & 15, and length 0 when no code matches.
  static inline uint32_t Lookup(const uint16_t* lookup, int rootBits, uint64_t bits) {
    uint32_t e = lookup[bits & ((1u << rootBits) - 1)];
    if ((e & 15) == 0 && e != 0) {
      const uint32_t subBits = (e >> 4) & 7;
      const uint32_t index = static_cast<uint32_t>(bits >> rootBits) & ((1u << subBits) - 1);
      e = lookup[(1u << rootBits) + ((e >> 7) << subBits) + index];
    }
    return e;
  }
  // Reads one code: its entry, as Lookup; consumes nothing when no code
  // matches.
  static inline uint32_t DecodeEntry(const uint16_t* lookup, int rootBits, BitReader& in) {
    const uint32_t e = Lookup(lookup, rootBits, in.bits());
    in.Take(static_cast<int>(e & 15));
    return e;
  }
  // The next symbol, or -1 when the bits match no code.
  inline int Decode(BitReader& in) const {
    const uint32_t e = DecodeEntry(lookup_.data(), rootBits_, in);
    return (e & 15) == 0 ? -1 : static_cast<int>(e >> 4);
  }

  int size() const { return n_; }
  int length(int s) const { return lengths_[s]; }
  uint16_t code(int s) const { return codes_[s]; }

 private:
  int n_ = 0;
  uint8_t lengths_[MaxAlphabet] = {};
  uint16_t codes_[MaxAlphabet] = {};
  int rootBits_ = 1;
  // A failed or empty table: two entries of no code.
  std::vector<uint16_t> lookup_ = std::vector<uint16_t>(2, 0);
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
void WriteTableSet(BitWriter& bs, TableSet& set, int firstTable, const uint32_t* const counts[TableCount]);
// Reads the header; false on bad data (a mask bit below firstTable, a bad
// meta code, corrections running past a table's alphabet, a table whose
// corrected lengths over-subscribe or are empty, a stream that ends early).
// The range is always left built; after a failure, with the defaults.
bool ReadTableSet(BitReader& in, TableSet& set, int firstTable);

}  // namespace kwz
