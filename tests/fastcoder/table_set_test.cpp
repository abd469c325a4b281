/*
 * Checks that the table-set header written by WriteTableSet reads back through ReadTableSet with
 * the same code lengths for every table from firstTable up. Helpers build per-table histograms,
 * write a header followed by symbols coded with the chosen tables, and then decode both. Other
 * checks look at the raw header: the 18-bit table mask in the lowest bits, the meta-code tokens,
 * and hand-made headers that must be rejected. Random input must leave every table at its full
 * alphabet size, whether the read succeeds or fails. Tables below firstTable are neither checked
 * nor expected in the mask.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "fastcoder/code_table.h"

namespace kwz {
namespace {

using Histograms = std::vector<std::vector<uint32_t>>;

// A table whose counts are all zero is expected to keep its default lengths.
Histograms ZeroCounts() {
  Histograms h(TableCount);
  for (int t = 0; t < TableCount; ++t) h[t].assign(AlphabetSize(t), 0);
  return h;
}

// Counts proportional to 2^-len fit exactly the given lengths.
std::vector<uint32_t> DyadicCounts(const uint8_t* lengths, int n) {
  std::vector<uint32_t> c(n);
  // For example, length 1 gives 2^19 and length 3 gives 2^17, so the counts halve with each extra
  // bit. A zero length gives a zero count. Lengths must be at most 20 for the shift to be defined.
  for (int j = 0; j < n; ++j) c[j] = lengths[j] == 0 ? 0 : 1u << (20 - lengths[j]);
  return c;
}

std::vector<uint8_t> Bytes(const BitWriter& bs, size_t size) {
  return std::vector<uint8_t>(bs.data(), bs.data() + size);
}

struct Written {
  std::vector<uint8_t> bytes;
  TableSet set;
};

// Writes the header for `counts`, then `symbols` (table, symbol) with the
// resulting tables.
std::unique_ptr<Written> Write(const Histograms& counts, int firstTable,
                               const std::vector<std::pair<int, int>>& symbols = {}) {
  auto w = std::make_unique<Written>();
  // Per-table count pointers, in the form WriteTableSet takes them.
  const uint32_t* pointers[TableCount] = {};
  for (int t = 0; t < TableCount; ++t) pointers[t] = counts[t].data();
  BitWriter bs;
  bs.BeginWrite(1 << 20);
  WriteTableSet(bs, w->set, firstTable, pointers);
  // Symbols are coded right after the header with the tables just chosen, so a reader must stop
  // exactly at the header's end to decode them.
  for (auto [t, s] : symbols) w->set.tables[t].Encode(bs, s);
  w->bytes = Bytes(bs, bs.FinishWrite());
  return w;
}

void ExpectSameLengths(const TableSet& a, const TableSet& b, int firstTable) {
  for (int t = firstTable; t < TableCount; ++t) {
    // Only b's sizes are checked, so a freshly read set must have every table built to its full
    // alphabet.
    ASSERT_EQ(b.tables[t].size(), AlphabetSize(t));
    for (int s = 0; s < AlphabetSize(t); ++s) {
      ASSERT_EQ(a.tables[t].length(s), b.tables[t].length(s)) << t << ":" << s;
    }
  }
}

bool UsesDefaults(const TableSet& set, int t) {
  for (int s = 0; s < AlphabetSize(t); ++s) {
    if (set.tables[t].length(s) != DefaultLengths(t)[s]) return false;
  }
  return true;
}

TEST(TableSetTest, CountsMatchingTheDefaultsSendAnEmptyMask) {
  Histograms counts(TableCount);
  // Counts shaped exactly like the default lengths, like all-zero counts, should need no
  // corrections at all.
  for (int t = 0; t < TableCount; ++t) counts[t] = DyadicCounts(DefaultLengths(t), AlphabetSize(t));
  for (const Histograms& h : {counts, ZeroCounts()}) {
    const uint32_t* pointers[TableCount] = {};
    for (int t = 0; t < TableCount; ++t) pointers[t] = h[t].data();
    TableSet set;
    BitWriter bs;
    bs.BeginWrite(1 << 16);
    WriteTableSet(bs, set, 0, pointers);
    bs.PutBits(1, 1);  // marks where the header ended
    ASSERT_EQ(bs.FinishWrite(), 4u);
    // The marker bit lands at bit 18 of the first little-endian word, so the header was 18 zero
    // mask bits and nothing more, with no meta code.
    EXPECT_EQ(bs.data()[0] | bs.data()[1] << 8 | bs.data()[2] << 16 | bs.data()[3] << 24, 1 << 18);
    for (int t = 0; t < TableCount; ++t) EXPECT_TRUE(UsesDefaults(set, t)) << t;
  }
}

TEST(TableSetTest, RandomHistogramsRoundTrip) {
  std::mt19937 rng(7);
  for (int firstTable : {0, 11}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      // Skewed histograms, some tables empty, some with a single symbol.
      // Counts below firstTable are ignored.
      Histograms counts = ZeroCounts();
      for (int t = 0; t < TableCount; ++t) {
        // Kind 0 leaves the table empty, 1 gives flat counts of 0..49, 2 gives skewed counts
        // shifted right by up to 16, and 3 gives a single symbol with count 500.
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) continue;
        for (uint32_t& c : counts[t]) {
          c = kind == 1 ? static_cast<uint32_t>(rng() % 50)
                        : static_cast<uint32_t>((rng() % 100000) >> (rng() % 17));
        }
        if (kind == 3) {
          counts[t].assign(counts[t].size(), 0);
          counts[t][rng() % counts[t].size()] = 500;
        }
      }
      // Symbols drawn from the codes the writer will choose.
      std::vector<std::pair<int, int>> symbols;
      // This first write only shows which symbols get a nonzero length; only those can be encoded.
      const auto header = Write(counts, firstTable);
      for (int i = 0; i < 5000; ++i) {
        const int t = firstTable + static_cast<int>(rng() % (TableCount - firstTable));
        const int s = static_cast<int>(rng() % AlphabetSize(t));
        if (header->set.tables[t].length(s) != 0) symbols.emplace_back(t, s);
      }
      // Writing again with the same counts relies on WriteTableSet choosing the same tables as the
      // first write.
      const auto w = Write(counts, firstTable, symbols);
      int corrected = 0;
      for (int t = firstTable; t < TableCount; ++t) {
        const bool unused = std::all_of(counts[t].begin(), counts[t].end(), [](uint32_t c) { return c == 0; });
        if (unused) {
          EXPECT_TRUE(UsesDefaults(w->set, t)) << t;  // never transmitted
        }
        // Across random histograms, at least one table must differ from its defaults, or the
        // correction path would go unchecked.
        corrected += !UsesDefaults(w->set, t);
      }
      EXPECT_GT(corrected, 0);
      // The mask is the low 18 bits read little-endian: bytes 0 and 1 plus the low two bits of
      // byte 2.
      const uint32_t mask = w->bytes[0] | w->bytes[1] << 8 | (w->bytes[2] & 3u) << 16;
      // With firstTable 11, for example, the mask & 0x7FF must be zero.
      EXPECT_EQ(mask & ((1u << firstTable) - 1), 0u);

      const std::vector<uint8_t> inBytes = w->bytes;
      BitReader in(inBytes);
      TableSet set;
      ASSERT_TRUE(ReadTableSet(in, set, firstTable));
      ExpectSameLengths(w->set, set, firstTable);
      for (auto [t, s] : symbols) ASSERT_EQ(set.tables[t].Decode(in), s);
      EXPECT_FALSE(in.bad());
      // The reader must end exactly at the written length, with no bits left over and none
      // missing.
      EXPECT_EQ(in.readPosition(), w->bytes.size());
    }
  }
}

TEST(TableSetTest, OneUsedSymbolGetsTwoOneBitCodes) {
  for (int used : {0, 200}) {
    Histograms counts = ZeroCounts();
    counts[12][used] = 1000;
    auto w = Write(counts, 11, std::vector<std::pair<int, int>>(50, {12, used}));
    const CodeTable& table = w->set.tables[12];
    // Partner is symbol 1 when the used symbol is 0, and symbol 0 otherwise. These two get length
    // 1 and every other symbol gets 0.
    const int partner = used == 0 ? 1 : 0;
    for (int s = 0; s < 257; ++s) EXPECT_EQ(table.length(s), s == used || s == partner ? 1 : 0);
    for (int t = 11; t < TableCount; ++t) {
      if (t != 12) {
        EXPECT_TRUE(UsesDefaults(w->set, t));
      }
    }
    const std::vector<uint8_t> inBytes = w->bytes;
    BitReader in(inBytes);
    TableSet set;
    ASSERT_TRUE(ReadTableSet(in, set, 11));
    ExpectSameLengths(w->set, set, 11);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(set.tables[12].Decode(in), used);
    EXPECT_EQ(in.readPosition(), w->bytes.size());
  }
}

TEST(TableSetTest, TablesTwelveAndThirteenAreIndependent) {
  // A complete near-flat code: 255 symbols of 8 bits, two of 9.
  std::vector<uint8_t> flat(257, 8);
  // Kraft sum: 255 * 2^-8 + 2 * 2^-9 = 255/256 + 1/256 = 1, so the code is complete.
  flat[255] = 9;
  flat[256] = 9;
  Histograms counts = ZeroCounts();
  counts[13] = DyadicCounts(flat.data(), 257);
  auto w = Write(counts, 0);
  EXPECT_TRUE(UsesDefaults(w->set, 12));
  EXPECT_FALSE(UsesDefaults(w->set, 13));
  for (int s = 0; s < 257; ++s) EXPECT_EQ(w->set.tables[13].length(s), flat[s]);
  // Mask: only bit 13.
  EXPECT_EQ(w->bytes[0] | w->bytes[1] << 8 | (w->bytes[2] & 3) << 16, 1 << 13);

  // Table 12 is given counts shaped like table 17's defaults. It must adopt those lengths while
  // table 13 keeps its flat code.
  counts[12] = DyadicCounts(DefaultLengths(17), 257);
  w = Write(counts, 0);
  for (int s = 0; s < 257; ++s) {
    EXPECT_EQ(w->set.tables[12].length(s), DefaultLengths(17)[s]);
    EXPECT_EQ(w->set.tables[13].length(s), flat[s]);
  }
  const std::vector<uint8_t> inBytes = w->bytes;
  BitReader in(inBytes);
  TableSet set;
  ASSERT_TRUE(ReadTableSet(in, set, 0));
  ExpectSameLengths(w->set, set, 0);
}

// Reads the meta code and the tokens of a written header.
std::vector<int> ReadTokens(const std::vector<uint8_t>& bytes, int tokenCount) {
  BitReader in(bytes);
  // Skips the 18-bit mask, then reads one 4-bit meta length per meta symbol.
  in.GetBits(18);
  uint8_t lengths[MetaSymbolCount];
  for (uint8_t& len : lengths) len = static_cast<uint8_t>(in.GetBits(4));
  CodeTable meta;
  EXPECT_TRUE(meta.Build(lengths, MetaSymbolCount));
  std::vector<int> tokens;
  for (int i = 0; i < tokenCount; ++i) {
    const int token = meta.Decode(in);
    tokens.push_back(token);
    // Extra bits are pushed right after their token, so the result can be longer than tokenCount:
    // four tokens give five values in the test below.
    if (token == 18) tokens.push_back(static_cast<int>(in.GetBits(1)));
    if (token == 19) tokens.push_back(static_cast<int>(in.GetBits(3)));
  }
  return tokens;
}

TEST(TableSetTest, LongCorrectionRunsAreSplitAtFourteen) {
  // Table 12 with symbols 0..20 one bit longer than the defaults (correction
  // 15) and enough later symbols one bit shorter to complete the code.
  std::vector<uint8_t> lengths(DefaultLengths(12), DefaultLengths(12) + 257);
  uint32_t kraft = 0;
  for (int s = 0; s < 257; ++s) {
    if (s <= 20) ++lengths[s];
    // The Kraft sum is scaled by 2^15, so a code of length L adds 2^(15-L).
    kraft += 1u << (15 - lengths[s]);
  }
  // Working down from symbol 256, lengths are shortened while the sum stays at or below 2^15. The
  // loop stops above 20, so symbols 0..20 keep their extra bit.
  for (int s = 256; s > 20 && kraft < (1u << 15); --s) {
    if (kraft + (1u << (15 - lengths[s])) <= (1u << 15)) {
      kraft += 1u << (15 - lengths[s]);
      --lengths[s];
    }
  }
  ASSERT_EQ(kraft, 1u << 15);
  // Symbol 21 keeps its default, so the run of corrections covers exactly symbols 0..20.
  ASSERT_EQ(lengths[21], DefaultLengths(12)[21]);
  Histograms counts = ZeroCounts();
  counts[12] = DyadicCounts(lengths.data(), 257);
  auto w = Write(counts, 0);
  for (int s = 0; s < 257; ++s) ASSERT_EQ(w->set.tables[12].length(s), lengths[s]);
  // Plain 15, run of 14, run of 6 (token 19, extra 0), then plain 0.
  EXPECT_EQ(ReadTokens(w->bytes, 4), (std::vector<int>{15, 20, 19, 0, 0}));
}

// Writes a hand-made header: mask, meta lengths, then tokens (with extra
// bits where given as {token, extra}).
std::vector<uint8_t> Header(uint32_t mask, const std::vector<int>& metaLengths,
                            const std::vector<std::pair<int, int>>& tokens) {
  uint8_t lengths[MetaSymbolCount] = {};
  for (size_t i = 0; i < metaLengths.size(); ++i) lengths[i] = static_cast<uint8_t>(metaLengths[i]);
  BitWriter bs;
  bs.BeginWrite(1 << 16);
  // The mask and every meta length are written first. Meta lengths not given are zero.
  bs.PutBits(mask, 18);
  for (uint8_t len : lengths) bs.PutBits(len, 4);
  CodeTable meta;
  // Tokens are written only when the meta lengths build a code, so the bad-meta cases hold just
  // the mask and lengths.
  if (meta.Build(lengths, MetaSymbolCount)) {
    for (auto [token, extra] : tokens) {
      meta.Encode(bs, token);
      if (token == 18) bs.PutBits(static_cast<uint32_t>(extra), 1);
      if (token == 19) bs.PutBits(static_cast<uint32_t>(extra), 3);
    }
  }
  return Bytes(bs, bs.FinishWrite());
}

// Meta code of 5-bit codes for every symbol 0..20 plus room to spare.
std::vector<int> FlatMeta() { return std::vector<int>(21, 5); }

TEST(TableSetTest, PreviousCorrectionCarriesAcrossTables) {
  // Table 0 (1 2 2): corrections 0, 15, 15 -> 1 3 3 (incomplete, accepted).
  // Table 1 (1 3 3 2): a run of 2 repeats 15 -> 2 4, then 0, 0 -> 3 2.
  const auto bytes = Header(0x3, FlatMeta(), {{0, 0}, {15, 0}, {15, 0}, {16, 0}, {0, 0}, {0, 0}});
  BitReader in(bytes);
  TableSet set;
  ASSERT_TRUE(ReadTableSet(in, set, 0));
  const int want0[] = {1, 3, 3};
  const int want1[] = {2, 4, 3, 2};
  for (int s = 0; s < 3; ++s) EXPECT_EQ(set.tables[0].length(s), want0[s]);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(set.tables[1].length(s), want1[s]);
  // Table 2 is not in mask 0x3, so it must keep its defaults.
  EXPECT_TRUE(UsesDefaults(set, 2));

  // A run at the very start repeats correction 0.
  const auto start = Header(0x1, FlatMeta(), {{17, 0}});
  BitReader fromStart(start);
  ASSERT_TRUE(ReadTableSet(fromStart, set, 0));
  EXPECT_TRUE(UsesDefaults(set, 0));
}

TEST(TableSetTest, BadHeadersAreRejected) {
  struct Case {
    const char* what;
    uint32_t mask;
    std::vector<int> meta;
    std::vector<std::pair<int, int>> tokens;
    int firstTable;
  };
  const Case cases[] = {
      {"over-subscribed meta code", 0x1, std::vector<int>(21, 1), {}, 0},
      {"empty meta code", 0x1, {}, {}, 0},
      {"table with no code", 0x1, FlatMeta(), {{1, 0}, {2, 0}, {2, 0}}, 0},       // 0 0 0
      {"over-subscribed table", 0x1, FlatMeta(), {{0, 0}, {1, 0}, {16, 0}}, 0},  // 1 1 1
      {"run past the alphabet", 0x1, FlatMeta(), {{0, 0}, {17, 0}}, 0},
      {"long run past the alphabet", 0x800, FlatMeta(), {{0, 0}, {19, 7}, {19, 7}, {19, 3}}, 11},
      {"table below the range", 0x801, FlatMeta(), {}, 11},
      {"stream ends early", 0x1000, FlatMeta(), {{0, 0}, {20, 0}}, 11},
      // Table 0 is fine (1 3 3), table 1 has no code.
      {"second table bad", 0x3, FlatMeta(), {{0, 0}, {15, 0}, {15, 0}, {1, 0}, {3, 0}, {3, 0}, {2, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must fail to read, yet still leave every table in range at its defaults.
    const std::vector<uint8_t> inBytes = Header(c.mask, c.meta, c.tokens);
    BitReader in(inBytes);
    TableSet set;
    EXPECT_FALSE(ReadTableSet(in, set, c.firstTable));
    // The range is still built, with the defaults.
    for (int t = c.firstTable; t < TableCount; ++t) EXPECT_TRUE(UsesDefaults(set, t)) << t;
  }
}

TEST(TableSetTest, RandomBytesNeverBreakTheReader) {
  std::mt19937 rng(11);
  int accepted = 0;
  for (int round = 0; round < 1200; ++round) {
    // One round in three reads from table 11; the rest read from table 0.
    const int firstTable = round % 3 == 0 ? 11 : 0;
    std::vector<uint8_t> bytes;
    if (round % 2 == 0) {
      // Random bytes throughout.
      bytes.resize(4 * (1 + rng() % 64));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      // A plausible mask and a valid meta code, then random tokens.
      uint32_t metaCounts[MetaSymbolCount];
      for (uint32_t& c : metaCounts) c = static_cast<uint32_t>(rng() % 4 == 0 ? 0 : rng() % 100);
      uint8_t metaLengths[MetaSymbolCount];
      // The meta lengths come from BuildLengths, so the meta code is valid and any failure comes
      // from the random tokens.
      BuildLengths(metaCounts, MetaSymbolCount, metaLengths);
      BitWriter bs;
      bs.BeginWrite(1 << 16);
      // Mask bits below firstTable are cleared, as a writer would leave them.
      bs.PutBits(static_cast<uint32_t>(rng() % (1u << 18)) & ~((1u << firstTable) - 1), 18);
      for (uint8_t len : metaLengths) bs.PutBits(len, 4);
      const int words = 1 + static_cast<int>(rng() % 300);
      for (int i = 0; i < words; ++i) bs.PutBits(static_cast<uint32_t>(rng() & 0x7FFFFFFF), 31);
      bytes = Bytes(bs, bs.FinishWrite());
    }
    BitReader in(bytes);
    TableSet set;
    if (ReadTableSet(in, set, firstTable)) ++accepted;
    // Whether or not the read was accepted, each table in range must have its full size and
    // survive 20 decodes, including past the end of the stream.
    for (int t = firstTable; t < TableCount; ++t) {
      ASSERT_EQ(set.tables[t].size(), AlphabetSize(t));
      for (int i = 0; i < 20; ++i) set.tables[t].Decode(in);
    }
  }
  // At least one random header must be accepted, so the success path is also reached.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace kwz
