// The fast coder's adaptive model: distance candidates, rank lists, table
// thresholds and activity classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fastcoder/candidate_table.h"
#include "fastcoder/fast_context.h"
#include "fastcoder/fast_tables.h"
#include "fastcoder/rank_list.h"
#include "fastcoder/table_thresholds.h"
#include "test_util.h"

namespace kwz {
namespace {

TEST(CandidateTableTest, RadiusWalkForAWideRow) {
  CandidateTable t;
  t.Build(100);
  const std::vector<uint32_t> first = {100, 1, 200, 101, 99, 2};
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(t.distance[i], first[i]) << i;
  // The last eight come from radius 8 and end with 4W + 4.
  const std::vector<uint32_t> last = {800, 701, 699, 602, 598, 503, 497, 404};
  for (size_t i = 0; i < last.size(); ++i) EXPECT_EQ(t.distance[56 + i], last[i]) << i;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.hits[i], 0u);
}

TEST(CandidateTableTest, FixUpStepsBeforeTestingSoNoDistanceIsZero) {
  // Rows of 0 and 1 byte repeat or underflow nearly every distance: each is
  // replaced by the counter's next free value, starting at 1.
  for (uint32_t w : {0u, 1u}) {
    CandidateTable t;
    t.Build(w);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t.distance[i], static_cast<uint32_t>(i + 1)) << w;
  }
  // Every row length gives 64 distinct distances in 1..16383.
  for (uint32_t w : {2u, 3u, 4u, 7u, 2000u, 2047u, 4096u, 65535u, 0xFFFFFFFFu}) {
    CandidateTable t;
    t.Build(w);
    std::set<uint32_t> seen(t.distance, t.distance + 64);
    EXPECT_EQ(seen.size(), 64u) << w;
    EXPECT_GE(*seen.begin(), 1u) << w;
    EXPECT_LE(*seen.rbegin(), MaxCopyDistance) << w;
  }
  // W = 2: 2, 1, 4, 3, then W - 1 = 1 is taken and the counter gives 5.
  CandidateTable t;
  t.Build(2);
  EXPECT_EQ(t.distance[4], 5u);
}

TEST(CandidateTableTest, FarCopiesRotateThroughTheLastFourEntries) {
  CandidateTable t;
  t.Build(10);
  CandidateIndex index;
  t.Announce(index);
  const uint32_t d[5] = {5000, 5001, 5002, 5003, 5004};
  const int expected[5] = {63, 62, 61, 60, 63};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.StoreFar(d[i], index), expected[i]);
    EXPECT_EQ(t.distance[expected[i]], d[i]);
    EXPECT_EQ(index.entryOf[d[i]], expected[i]);
  }
  EXPECT_EQ(index.entryOf[5000], -1);  // overwritten by the fifth store
}

TEST(CandidateTableTest, HitsMoveEntriesUpPastStrictlyFewer) {
  CandidateTable t;
  t.Build(10);
  CandidateIndex index;
  t.Announce(index);
  const uint32_t d5 = t.distance[5];
  const uint32_t d0 = t.distance[0];
  EXPECT_EQ(t.AddHits(5, 7, index), 0);  // past five entries with 0 hits
  EXPECT_EQ(t.distance[0], d5);
  EXPECT_EQ(t.distance[1], d0);
  const uint32_t d9 = t.distance[9];
  EXPECT_EQ(t.AddHits(9, 7, index), 1);  // stops below the equal entry 0
  EXPECT_EQ(t.distance[1], d9);
  EXPECT_EQ(t.AddHits(0, 1, index), 0);  // entry 0 never moves
  for (int i = 0; i < 64; ++i) EXPECT_EQ(index.entryOf[t.distance[i]], i);
}

TEST(CandidateTableTest, HalvesWhenEntrySevenLeadsEntryEightByMoreThan20) {
  CandidateTable t;
  t.Build(10);
  for (int k = 0; k < 7; ++k) t.AddHits(k, 100);
  // Entry 7 at 21 ahead of entry 8 (0) after a move halves the top.
  t.AddHits(20, 21);
  EXPECT_EQ(t.hits[0], 50u);
  EXPECT_EQ(t.hits[7], 10u);
  EXPECT_EQ(t.hits[8], 0u);
  // Without a move nothing is halved, however large the lead.
  t.AddHits(0, 1000);
  EXPECT_EQ(t.hits[0], 1050u);
}

TEST(RankListTest, InitialStates) {
  RankList plain;
  plain.Reset(0);
  RankList flagged;
  flagged.Reset(1);
  EXPECT_EQ(plain.total, 0u);
  EXPECT_EQ(flagged.total, 30u);
  const uint8_t counts[16] = {4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0};
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(plain.entries[i].symbol, i);
    EXPECT_EQ(plain.entries[i].count, 0);
    EXPECT_EQ(flagged.entries[i].symbol, i);
    EXPECT_EQ(flagged.entries[i].count, counts[i < 16 ? i : 15]);
  }
}

TEST(RankListTest, CountMovesPastEqualOrLowerCounts) {
  RankList l;
  l.Reset(1);
  // Symbol 7 (count 2 -> 3) passes symbols 5, 6 (2) and 1..4 (3), not 0 (4).
  l.Count(7);
  EXPECT_EQ(l.entries[1].symbol, 7);
  EXPECT_EQ(l.entries[1].count, 3);
  EXPECT_EQ(l.entries[2].symbol, 1);
  EXPECT_EQ(l.entries[7].symbol, 6);
  EXPECT_EQ(l.total, 31u);
  // A top entry or one below a larger count stays put.
  l.Count(0);
  l.Count(2);  // symbol 1: 3 -> 4, passes 7 (3), stops below 0 (5)
  EXPECT_EQ(l.entries[0].symbol, 0);
  EXPECT_EQ(l.entries[1].symbol, 1);
  EXPECT_EQ(l.entries[2].symbol, 7);
}

// The encoder's and the decoder's lists of every context (the previous
// byte), driven by the same symbols: the encoder finds a symbol's rank
// through its index and counts it with CountIndexed, the decoder reads the
// symbol at that rank and counts it with Count; both take the coverage and
// halve when a check is due. The decoder must read every symbol back, and
// the lists must stay equal entry for entry, with indexes and run starts
// that agree with the entries.
TEST(RankListTest, EncoderAndDecoderListsMoveInLockstep) {
  struct Stream {
    const char* label;
    std::vector<uint8_t> symbols;
  };
  std::vector<Stream> streams;
  {
    // Mostly the top entries, sometimes any: long and short moves.
    std::vector<uint8_t> skewed;
    uint32_t seed = 77;
    for (int i = 0; i < 60000; ++i) {
      seed = seed * 1103515245u + 12345u;
      skewed.push_back(static_cast<uint8_t>((seed >> 16) % 4 == 0 ? (seed >> 8) & 255 : (seed >> 20) % 8));
    }
    streams.push_back({"skewed", skewed});
    // Every value in turn: the counts even out, and halvings leave every
    // count above 0.
    std::vector<uint8_t> flat;
    for (int i = 0; i < 200000; ++i) flat.push_back(static_cast<uint8_t>((i * 7) & 255));
    streams.push_back({"flat", flat});
    // Residuals of photos (each byte less the one before), as a filter
    // leaves them: a few contexts near 0 take most of the symbols.
    const std::string photo = test::ReadFileBytes(test::DataPath("chelsea48.ppm")) +
                              test::ReadFileBytes(test::DataPath("camera64.pgm"));
    std::vector<uint8_t> residuals(photo.size());
    for (size_t i = 1; i < photo.size(); ++i) residuals[i] = static_cast<uint8_t>(photo[i] - photo[i - 1]);
    streams.push_back({"photo residuals", residuals});
  }
  const TableByCoverage tableOf(TableThresholds{});
  for (int flag = 0; flag <= 1; ++flag) {
    int halvings = 0;
    for (const Stream& stream : streams) {
      SCOPED_TRACE(std::string(stream.label) + (flag ? ", model flag" : ""));
      std::vector<RankList> encoder(256), decoder(256);
      std::vector<uint8_t> positionOf(256 * 256);
      for (int c = 0; c < 256; ++c) {
        encoder[c].Reset(flag);
        decoder[c].Reset(flag);
        for (int s = 0; s < 256; ++s) positionOf[c * 256 + s] = static_cast<uint8_t>(s);
      }
      int previous = 0;
      for (size_t i = 0; i < stream.symbols.size(); ++i) {
        const int symbol = stream.symbols[i];
        RankList& enc = encoder[previous];
        RankList& dec = decoder[previous];
        uint8_t* index = &positionOf[previous * 256];
        const int pos = index[symbol];
        ASSERT_EQ(dec.entries[pos].symbol, symbol) << i;
        const uint32_t before = dec.total;
        const bool due = dec.Count(pos);
        ASSERT_EQ(enc.CountIndexed(pos, index), due) << i;
        if (due) {
          enc.coverage = static_cast<uint8_t>(enc.Coverage());
          dec.tableNo = static_cast<uint32_t>(tableOf[dec.Coverage()]);
          ASSERT_EQ(static_cast<uint32_t>(tableOf[enc.coverage]), dec.tableNo) << i;
          enc.HalveIfDue(MaxTotalFor(flag));
          dec.HalveIfDue(MaxTotalFor(flag));
          if (dec.total < before) ++halvings;
        }
        ASSERT_EQ(std::memcmp(enc.entries, dec.entries, sizeof enc.entries), 0) << i;
        ASSERT_EQ(std::memcmp(enc.firstAtMost, dec.firstAtMost, sizeof enc.firstAtMost), 0) << i;
        ASSERT_EQ(enc.total, dec.total) << i;
        for (int k = 0; k < 256; ++k) ASSERT_EQ(index[enc.entries[k].symbol], k) << i;
        if (due) {
          // The run starts, written out: the first position whose count is
          // <= v ("none", 256, kept as 0).
          for (int v = 0; v < 256; ++v) {
            int first = 0;
            while (first < 256 && dec.entries[first].count > v) ++first;
            ASSERT_EQ(dec.firstAtMost[v], static_cast<uint8_t>(first)) << i << " " << v;
          }
        }
        previous = symbol;
      }
    }
    EXPECT_GT(halvings, 10) << flag;
  }
}

// Long runs of skewed and flat symbol streams, with the halvings they
// trigger, against the promotion rule written out entry by entry.
TEST(RankListTest, PromotionsMatchTheEntryByEntryRule) {
  for (int flag = 0; flag <= 1; ++flag) {
    RankList l;
    l.Reset(flag);
    RankEntry ref[256];
    std::copy(std::begin(l.entries), std::end(l.entries), ref);
    uint32_t seed = 12345;
    int halvings = 0;
    for (int i = 0; i < 60000; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Mostly small positions, sometimes any: both short and long moves.
      const int pos = (seed >> 16) % 8 == 0 ? static_cast<int>((seed >> 8) & 255)
                                             : static_cast<int>((seed >> 20) % 24);
      RankEntry e = ref[pos];
      ++e.count;
      int q = pos;
      while (q > 0 && ref[q - 1].count <= e.count) {
        ref[q] = ref[q - 1];
        --q;
      }
      ref[q] = e;
      if (l.Count(pos)) {
        l.Coverage();
        l.HalveIfDue(MaxTotalFor(flag));
        if (l.entries[0].count != ref[0].count) {
          ++halvings;
          for (auto& r : ref) r.count = static_cast<uint8_t>(r.count >> 1);
        }
      }
      ASSERT_TRUE(std::equal(std::begin(ref), std::end(ref), std::begin(l.entries),
                             [](RankEntry a, RankEntry b) {
                               return a.symbol == b.symbol && a.count == b.count;
                             }))
          << i;
    }
    EXPECT_GT(halvings, 10);
  }
}

TEST(RankListTest, CoverageAndHalvingAtMultiplesOf32) {
  RankList l;
  l.Reset(0);
  // 31 hits of symbol 9, then one of symbol 3: total 32, top count 31.
  bool due = false;
  for (int i = 0; i < 31; ++i) due = l.Count(i == 0 ? 9 : 0);
  EXPECT_FALSE(due);
  due = l.Count(3);
  EXPECT_TRUE(due);
  // X = 28: 31 taken from the top makes it negative at once.
  EXPECT_EQ(l.Coverage(), 1);
  l.HalveIfDue(256);  // top count 31, total 32: nothing to do
  EXPECT_EQ(l.total, 32u);
  for (int i = 0; i < 224; ++i) l.Count(0);  // top count 255, total 256
  EXPECT_EQ(l.entries[0].count, 255);
  l.HalveIfDue(256);
  EXPECT_EQ(l.entries[0].count, 127);
  EXPECT_EQ(l.entries[1].count, 0);  // symbol 3's count 1 halves to 0
  EXPECT_EQ(l.total, 127u);
}

TEST(RankListTest, CoverageCountsEntriesUntilSevenEighthsArePassed) {
  RankList l;
  l.Reset(0);
  // Ten symbols with 4 hits each: total 40, X = 35; nine entries take 36.
  for (int s = 0; s < 10; ++s) {
    for (int i = 0; i < 4; ++i) l.Count(s);
  }
  EXPECT_EQ(l.Coverage(), 9);
}

TEST(TableThresholdsTest, FieldAndTableChoice) {
  const TableThresholds t = TableThresholds::FromField(24 | 14 << 6 | 9 << 12 | 7 << 18 | 5 << 24);
  EXPECT_EQ(t.Field(), uint32_t{24 | 14 << 6 | 9 << 12 | 7 << 18 | 5 << 24});
  const struct {
    int c, table;
  } cases[] = {{63, 0}, {24, 0}, {23, 1}, {14, 1}, {13, 2}, {9, 2}, {8, 3}, {7, 3}, {6, 4}, {5, 4},
               {4, 5}, {0, 5}};
  for (auto [c, table] : cases) EXPECT_EQ(t.TableFor(c), table) << c;
  // T[0] = 0 sends everything to table 0.
  EXPECT_EQ(TableThresholds::FromField(0).TableFor(0), 0);
}

TEST(ClassTableTest, BoundariesBelongToTheLowerClass) {
  ClassTable ct;
  const uint8_t x[3] = {10, 20, 200};
  ASSERT_TRUE(ct.FromBoundaries(x, 3));
  const struct {
    int v, cls;
  } cases[] = {{0, 0}, {10, 0}, {11, 16}, {20, 16}, {21, 32}, {200, 32}, {201, 48}, {255, 48}};
  for (auto [v, cls] : cases) EXPECT_EQ(ct[v], cls) << v;
  const uint8_t equal[3] = {10, 10, 20};
  const uint8_t falling[3] = {10, 30, 20};
  EXPECT_FALSE(ct.FromBoundaries(equal, 3));
  EXPECT_FALSE(ct.FromBoundaries(falling, 3));
}

TEST(ModelContextTest, RowsFollowThePositionBounds) {
  // W = 5: p <= 5 first row, 6..11 second row, 12 on later rows.
  const uint32_t w = 5;
  ClassTable ct;
  const uint8_t x[5] = {10, 20, 30, 40, 50};
  ASSERT_TRUE(ct.FromBoundaries(x, 5));
  std::vector<uint8_t> plane(40, 0);
  plane[4] = 25;  // odd, class 2: the previous byte twice and its class
  EXPECT_EQ(ModelContext<false>(plane.data(), 5, w, ct), 2 | 32 | 1);
  EXPECT_EQ(ModelContext<true>(plane.data(), 5, w, ct), 2 | 32 | 1);

  // p = 11, second row: a = 60 (class 5) with a quiet row above: activity
  // 15 is class 1; kind 1 flags a's class being above the context.
  plane[10] = 60;
  EXPECT_EQ(ModelContext<false>(plane.data(), 11, w, ct), 16);
  EXPECT_EQ(ModelContext<true>(plane.data(), 11, w, ct), 16 | 0x80);
  // a = 21, N = 13, NW = 31, NE = 11: activity 19 (class 1), low bits of
  // a and N; kind 1 adds NE & 1, NW & 1 and the flag (a is class 2).
  plane[10] = 21;
  plane[6] = 13;
  plane[5] = 31;
  plane[7] = 11;
  EXPECT_EQ(ModelContext<false>(plane.data(), 11, w, ct), 2 | 16 | 1);
  EXPECT_EQ(ModelContext<true>(plane.data(), 11, w, ct), 2 | 16 | 1 | 4 | 8 | 0x80);

  // Later rows, W = 9, p = 20: N (weight 4) alone at 255 gives 1020 / 32 =
  // 31, class 3.
  std::vector<uint8_t> later(40, 0);
  later[11] = 255;
  EXPECT_EQ(ModelContext<false>(later.data(), 20, 9, ct), 48 | 1);
  // The farthest neighbours, p - W + 4 and p - 2W - 2 (weight 1 each): 15.
  later[11] = 0;
  later[15] = 255;
  later[0] = 255;
  EXPECT_EQ(ModelContext<false>(later.data(), 20, 9, ct), 16);
  // Everything at 255: activity 255, top class; no neighbour's class above.
  std::vector<uint8_t> full(40, 255);
  EXPECT_EQ(ModelContext<true>(full.data(), 12, w, ct), 2 | 80 | 1 | 4 | 8);
}

TEST(StateStackTest, StartsWithTwoOnTop) {
  StateStack s;
  EXPECT_TRUE(s.full());
  for (int state = 2; state <= 5; ++state) EXPECT_EQ(s.Pop(), state);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace kwz
