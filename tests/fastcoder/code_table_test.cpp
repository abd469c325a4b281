/*
 * Tests the prefix-code module: the default length sets, how AssignCodes turns lengths into codes,
 * how CodeTable::Build and Decode behave on complete, incomplete and rejected lengths, and how
 * BuildLengths fits lengths to histograms. Kraft checks that a length set is complete, and
 * ExpectRoundTrip checks that encoding through a BitWriter and decoding through a BitReader gives
 * back the symbols and ends exactly on the last written byte. Build must run before Encode or
 * Decode; a table whose Build failed decodes -1.
 */
#include "fastcoder/code_table.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kwz {
namespace {

// Sum of 2^-len in units of 2^-15.
uint32_t Kraft(const uint8_t* lengths, int n) {
  // Each used symbol adds 2^(MaxCodeLength - len), so a length-1 code adds half of 1 <<
  // MaxCodeLength. A complete code sums to exactly 1 << MaxCodeLength. Zero lengths mark unused
  // symbols and add nothing.
  uint32_t sum = 0;
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) sum += 1u << (MaxCodeLength - lengths[s]);
  }
  return sum;
}

// Narrows each int to uint8_t so that length sets can be written as brace lists.
std::vector<uint8_t> Lengths(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// Encodes `symbols` with `table`, decodes them back and checks the stream
// length matches exactly.
void ExpectRoundTrip(const CodeTable& table, const std::vector<int>& symbols) {
  BitWriter out;
  out.BeginWrite(1 << 16);
  for (int s : symbols) table.Encode(out, s);
  const size_t size = out.FinishWrite();
  // The reader gets exactly the `size` finished bytes, so the end check below can compare its
  // position against the byte count.
  const std::vector<uint8_t> inBytes = std::vector<uint8_t>(out.data(), out.data() + size);
  BitReader in(inBytes);
  for (size_t i = 0; i < symbols.size(); ++i) {
    // ASSERT stops at the first mismatch, because every later symbol would be read from misaligned
    // bits.
    ASSERT_EQ(table.Decode(in), symbols[i]) << "at " << i;
  }
  EXPECT_FALSE(in.bad());
  // Reading ends exactly on the last byte, so the decoder consumed no bits beyond what the encoder
  // wrote.
  EXPECT_EQ(in.readPosition(), size);
}

TEST(DefaultLengthsTest, EverySetIsACompletePrefixCodeOfItsAlphabet) {
  // The expected alphabet size for each table index, eighteen in all.
  const int sizes[TableCount] = {3, 4, 5, 6, 7, 128, 128, 128, 128, 128, 32, 24, 257, 257, 257, 257, 257, 257};
  for (int t = 0; t < TableCount; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(AlphabetSize(t), sizes[t]);
    const uint8_t* lengths = DefaultLengths(t);
    // Every symbol has a length from 1 to MaxCodeLength, and the Kraft sum is exact, so no bit
    // string is left without a symbol.
    for (int s = 0; s < sizes[t]; ++s) {
      EXPECT_GE(lengths[s], 1);
      EXPECT_LE(lengths[s], MaxCodeLength);
    }
    EXPECT_EQ(Kraft(lengths, sizes[t]), 1u << MaxCodeLength);
  }
}

TEST(DefaultLengthsTest, DigitsAndRunsDecodeToTheRightSymbols) {
  struct Probe {
    int table, symbol, length;
  };
  const Probe probes[] = {
      {0, 0, 1},    {0, 2, 2},    {2, 4, 2},    {4, 6, 1},    {4, 2, 5},     {5, 0, 5},
      {5, 1, 4},    {5, 127, 9},  {5, 114, 8},  {5, 113, 9},  {6, 3, 4},     {7, 7, 3},
      {8, 30, 9},   {8, 31, 5},   {8, 94, 10},  {8, 95, 6},   {8, 125, 9},   {8, 126, 10},
      {8, 127, 7},
      {9, 95, 10},  {9, 126, 10}, {9, 20, 6},   {10, 0, 3},   {10, 24, 3},   {10, 25, 4},
      {10, 27, 5},  {10, 28, 6},  {10, 23, 6},  {11, 7, 4},   {11, 8, 5},    {12, 0, 6},
      {12, 1, 3},   {12, 78, 9},  {12, 79, 10}, {13, 256, 10}, {14, 1, 3},   {14, 256, 13},
      {14, 228, 12}, {15, 0, 5},  {15, 1, 2},   {16, 0, 4},   {16, 254, 13}, {16, 255, 14},
      {16, 256, 14}, {17, 0, 3},  {17, 1, 2},   {17, 2, 2},   {17, 3, 3},    {17, 255, 13},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(DefaultLengths(p.table)[p.symbol], p.length) << p.table << ":" << p.symbol;
  }
  // Tables 12 and 13 carry identical lengths for all 257 symbols.
  for (int s = 0; s < 257; ++s) EXPECT_EQ(DefaultLengths(12)[s], DefaultLengths(13)[s]);
}

// The expected values show the ordering. For lengths {1, 2, 2}, symbol 0 is "1" and symbols 1 and
// 2 are "00" and "01". Codes are stored with the first stream bit in the low bit, so "01" has the
// value 2. Shorter codes take the high prefixes, so the free space of an incomplete code lies at
// the all-zero end; {3} therefore gets "111", which is 7.
TEST(AssignCodesTest, WorkedExamples) {
  struct Case {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
  };
  const Case cases[] = {
      {Lengths({1, 2, 2}), {1, 0, 2}},
      {Lengths({1, 3, 3, 2}), {1, 0, 4, 2}},
      {Lengths({2, 2, 2, 3, 3}), {1, 2, 3, 0, 4}},
      // Unused symbols get no code; an incomplete code leaves the low values free.
      {Lengths({0, 2, 0, 1}), {0, 2, 0, 1}},
      {Lengths({3}), {7}},
  };
  for (const Case& c : cases) {
    // The 0xFFFF fill shows which entries AssignCodes writes. The expected zeros for unused
    // symbols show that it writes 0 to them.
    std::vector<uint16_t> codes(c.lengths.size(), 0xFFFF);
    AssignCodes(c.lengths.data(), static_cast<int>(c.lengths.size()), codes.data());
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(CodeTableTest, DefaultTablesDecodeEverySymbol) {
  std::mt19937 rng(1);
  for (int t = 0; t < TableCount; ++t) {
    SCOPED_TRACE(t);
    CodeTable table;
    ASSERT_TRUE(table.Build(DefaultLengths(t), AlphabetSize(t)));
    std::vector<int> symbols;
    for (int s = 0; s < AlphabetSize(t); ++s) symbols.push_back(s);
    // Each symbol is encoded once first, then 3000 random ones follow, so every code is used at
    // least once.
    for (int i = 0; i < 3000; ++i) symbols.push_back(static_cast<int>(rng() % AlphabetSize(t)));
    ExpectRoundTrip(table, symbols);
  }
}

TEST(CodeTableTest, LongCodesUpToFifteenBits) {
  // Lengths 1, 2, ..., 14, 15, 15: the longest codes need sub-tables.
  std::vector<uint8_t> lengths;
  for (int len = 1; len <= 15; ++len) lengths.push_back(static_cast<uint8_t>(len));
  // The second 15 completes the code: 1/2 + 1/4 + ... + 2^-15 + 2^-15 = 1.
  lengths.push_back(15);
  CodeTable table;
  ASSERT_TRUE(table.Build(lengths.data(), static_cast<int>(lengths.size())));
  std::mt19937 rng(2);
  std::vector<int> symbols;
  for (int i = 0; i < 5000; ++i) symbols.push_back(static_cast<int>(rng() % lengths.size()));
  ExpectRoundTrip(table, symbols);

  // Fitted codes of skewed random histograms, with many long codes.
  for (int round = 0; round < 20; ++round) {
    std::vector<uint32_t> counts(257);
    // About a third of the counts are zero, which leaves those symbols unused. The rest vary by
    // orders of magnitude, so many lengths come out long.
    for (uint32_t& c : counts) c = rng() % 3 == 0 ? 0 : static_cast<uint32_t>(1 + (rng() % 1000000) / (1 + rng() % 100000));
    std::vector<uint8_t> fitted(257);
    BuildLengths(counts.data(), 257, fitted.data());
    ASSERT_TRUE(table.Build(fitted.data(), 257));
    symbols.clear();
    for (int i = 0; i < 3000; ++i) {
      const int s = static_cast<int>(rng() % 257);
      // A zero-length symbol has no code and cannot be encoded.
      if (fitted[s] != 0) symbols.push_back(s);
    }
    ExpectRoundTrip(table, symbols);
  }
}

TEST(CodeTableTest, RegisterReaderDecodesLongCodesToTheStreamEnd) {
  // Skewed fitted codes of 257 symbols (lengths to 15, sub-tables behind
  // the 10-bit root), the rarest symbols last, so that the longest codes
  // are read from the stream's final bytes.
  std::mt19937 rng(3);
  for (int round = 0; round < 10; ++round) {
    std::vector<uint32_t> counts(257);
    // Symbols 0 to 39 get counts 2^(s % 20), up to 2^19. The rest get 1 to 3, so they receive the
    // longest codes.
    for (int s = 0; s < 257; ++s) counts[s] = s < 40 ? 1u << (s % 20) : 1 + static_cast<uint32_t>(rng() % 3);
    std::vector<uint8_t> lengths(257);
    BuildLengths(counts.data(), 257, lengths.data());
    CodeTable table;
    ASSERT_TRUE(table.Build(lengths.data(), 257));
    std::vector<int> symbols;
    for (int i = 0; i < 500; ++i) symbols.push_back(static_cast<int>(rng() % 257));
    // Appending every maximum-length symbol makes the stream end with the longest codes.
    for (int s = 0; s < 257; ++s) {
      if (lengths[s] == MaxCodeLength) symbols.push_back(s);
    }
    // Guards that at least one maximum-length symbol exists. Without one, the last symbol would
    // come from the random part.
    ASSERT_EQ(lengths[symbols.back()], MaxCodeLength);

    BitWriter out;
    out.BeginWrite(1 << 16);
    for (int s : symbols) table.Encode(out, s);
    const size_t size = out.FinishWrite();
    BitReader in(out.data(), size);
    for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(table.Decode(in), symbols[i]) << i;
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(in.readPosition(), size);
    // Past the end the bits are zeros, which a complete code decodes too.
    for (int i = 0; i < 40; ++i) table.Decode(in);
    EXPECT_TRUE(in.bad());
  }
}

TEST(CodeTableTest, RejectsOverSubscribedAndEmptyLengths) {
  CodeTable table;
  // 1/2 + 3 * 1/4 exceeds 1, so the code is over-subscribed.
  const auto over = Lengths({1, 2, 2, 2});
  EXPECT_FALSE(table.Build(over.data(), 4));
  const auto none = Lengths({0, 0, 0});
  EXPECT_FALSE(table.Build(none.data(), 3));
  // 16 is beyond MaxCodeLength.
  const auto tooLong = Lengths({1, 16});
  EXPECT_FALSE(table.Build(tooLong.data(), 2));
  // A failed table decodes nothing and consumes nothing.
  const std::vector<uint8_t> inBytes = {0xFF, 0xFF, 0xFF, 0xFF};
  BitReader in(inBytes);
  EXPECT_EQ(table.Decode(in), -1);
  // The next 8 bits are still the first byte, so the failed Decode consumed nothing.
  EXPECT_EQ(in.GetBits(8), 0xFFu);
}

TEST(CodeTableTest, UnusedPrefixOfAnIncompleteCodeIsBadData) {
  // Symbol 0 = "1", symbol 1 = "01"; "00" matches nothing.
  const auto lengths = Lengths({1, 2});
  CodeTable table;
  ASSERT_TRUE(table.Build(lengths.data(), 2));
  // 0x05 is read low bit first as 1, 0, 1, 0, 0, ...
  const std::vector<uint8_t> inBytes = {0x05, 0, 0, 0};
  BitReader in(inBytes);  // bits 1, 0, 1, 0, 0, ...
  EXPECT_EQ(table.Decode(in), 0);
  EXPECT_EQ(table.Decode(in), 1);
  EXPECT_EQ(table.Decode(in), -1);

  // The same with a prefix that needs a sub-table: 15-bit codes only.
  std::vector<uint8_t> deep(4, 15);
  ASSERT_TRUE(table.Build(deep.data(), 4));
  const std::vector<uint8_t> zeros = {0, 0, 0, 0};
  BitReader zero(zeros);
  EXPECT_EQ(table.Decode(zero), -1);
}

TEST(CodeTableTest, DecodingPastTheEndMarksTheStreamBad) {
  CodeTable table;
  ASSERT_TRUE(table.Build(DefaultLengths(12), 257));
  const std::vector<uint8_t> inBytes = {0xA5, 0x5A, 0x33, 0xCC};
  BitReader in(inBytes);
  // Each code is at least one bit long, so 100 decodes need more than the 32 available bits.
  for (int i = 0; i < 100; ++i) table.Decode(in);
  EXPECT_TRUE(in.bad());
  const std::vector<uint8_t> none;
  BitReader empty(none);
  // An empty stream turns bad on its first decode.
  table.Decode(empty);
  EXPECT_TRUE(empty.bad());
}

// Where a single symbol is used, a partner of length 1 keeps the code complete. The partner is
// symbol 0, or symbol 1 when the used symbol is 0.
TEST(BuildLengthsTest, SmallHistograms) {
  struct Case {
    std::vector<uint32_t> counts;
    std::vector<uint8_t> lengths;
  };
  const Case cases[] = {
      {{0, 0, 0}, Lengths({0, 0, 0})},
      {{0, 0, 7, 0}, Lengths({1, 0, 1, 0})},   // one used symbol: partner 0
      {{9, 0, 0, 0}, Lengths({1, 1, 0, 0})},   // used symbol 0: partner 1
      {{0, 5, 0}, Lengths({1, 1, 0})},
      {{1, 1, 2, 4}, Lengths({3, 3, 2, 1})},
      {{5, 0, 5}, Lengths({1, 0, 1})},
      {{8, 4, 2, 1, 1}, Lengths({1, 2, 3, 4, 4})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.counts.size(), 99);
    BuildLengths(c.counts.data(), static_cast<int>(c.counts.size()), lengths.data());
    EXPECT_EQ(lengths, c.lengths);
  }
}

TEST(BuildLengthsTest, CapsDepthAtFifteenAndStaysComplete) {
  // Fibonacci counts make a Huffman tree as deep as the alphabet.
  for (int n : {17, 30, 46}) {
    SCOPED_TRACE(n);
    std::vector<uint32_t> counts(n);
    uint32_t a = 1, b = 1;
    for (int i = 0; i < n; ++i) {
      counts[i] = a;
      const uint32_t next = a + b;
      a = b;
      b = next;
    }
    std::vector<uint8_t> lengths(n);
    BuildLengths(counts.data(), n, lengths.data());
    for (int s = 0; s < n; ++s) {
      EXPECT_GE(lengths[s], 1);
      EXPECT_LE(lengths[s], MaxCodeLength);
    }
    EXPECT_EQ(Kraft(lengths.data(), n), 1u << MaxCodeLength);
  }
  // One dominant symbol against many rare ones.
  std::vector<uint32_t> counts(257, 1);
  // Together these counts exceed 2^32, so the total does not fit in 32 bits.
  counts[3] = 0xFFFFFFFFu;
  counts[7] = 0x7FFFFFFFu;
  std::vector<uint8_t> lengths(257);
  BuildLengths(counts.data(), 257, lengths.data());
  EXPECT_EQ(Kraft(lengths.data(), 257), 1u << MaxCodeLength);
  for (uint8_t len : lengths) EXPECT_LE(len, MaxCodeLength);
}

TEST(BuildLengthsTest, RandomHistogramsGiveCompleteCodes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 60; ++round) {
    // n ranges from 2 to 257.
    const int n = 2 + static_cast<int>(rng() % 256);
    std::vector<uint32_t> counts(n);
    int used = 0;
    for (uint32_t& c : counts) {
      // A quarter of the counts are zero. The shift spreads the others over many magnitudes.
      c = rng() % 4 == 0 ? 0 : static_cast<uint32_t>(rng() >> (rng() % 32));
      used += c != 0;
    }
    std::vector<uint8_t> lengths(n);
    BuildLengths(counts.data(), n, lengths.data());
    for (int s = 0; s < n; ++s) {
      // An unused symbol may still get a length as a partner, so the lower bound is checked only
      // for used symbols.
      if (counts[s] != 0) {
        EXPECT_GE(lengths[s], 1);
      }
      EXPECT_LE(lengths[s], MaxCodeLength);
    }
    // When all counts are zero, all lengths are zero, so the Kraft sum is checked only if some
    // symbol is used.
    if (used > 0) {
      EXPECT_EQ(Kraft(lengths.data(), n), 1u << MaxCodeLength);
    }
  }
}

}  // namespace
}  // namespace kwz
