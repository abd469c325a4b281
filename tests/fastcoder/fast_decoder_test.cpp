// Hand-assembled streams with the default code tables: the plane's end, copy
// chains that reach it, and the streams the decoder must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fastcoder/code_table.h"
#include "fastcoder/fast_coder.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/stream_state.h"

namespace kwz {
namespace {

// Writes symbols with the default tables after a plane header whose
// thresholds send every context to rank table 0.
class StreamBuilder {
 public:
  StreamBuilder() {
    bs_.BeginWrite(1 << 16);
    for (int t = 0; t < TableCount; ++t) tables_[t].Build(DefaultLengths(t), AlphabetSize(t));
  }
  StreamBuilder& Bits(uint32_t v, int n) {
    bs_.PutBits(v, n);
    return *this;
  }
  // Class boundaries (model flag only), thresholds, an empty table mask and
  // the first byte.
  StreamBuilder& Header(uint8_t first, const std::vector<uint8_t>& boundaries = {}) {
    for (uint8_t x : boundaries) Bits(x, 8);
    return Bits(0, 30).Bits(0, 18).Bits(first, 8);
  }
  StreamBuilder& Sym(int table, int s) {
    tables_[table].Encode(bs_, s);
    return *this;
  }
  StreamBuilder& Rank(int r) { return Sym(FirstRankTable, r); }
  StreamBuilder& Escape() { return Rank(0); }
  // A match in state 1: one length bit, candidate k (0..63).
  StreamBuilder& Match1(int k, int lengthIndex) { return Sym(FirstMatchTable, k << 1 | lengthIndex); }
  StreamBuilder& State1(int x) { return Sym(FirstStateTable, x); }
  std::vector<uint8_t> Finish() {
    const size_t n = bs_.FinishWrite();
    return std::vector<uint8_t>(bs_.data(), bs_.data() + n);
  }

 private:
  BitWriter bs_;
  CodeTable tables_[TableCount];
};

struct Outcome {
  bool ok = false;
  bool endsExactly = false;
  std::vector<uint8_t> plane;
};

Outcome Decode(const std::vector<uint8_t>& coded, uint32_t rowLen, uint32_t size, int kind = 0,
               int flag = 0) {
  BitReader bs(coded);
  Outcome out;
  out.plane.assign(size, 0xEE);
  out.ok = FastDecode(bs, ChannelCoding{kind, flag, 0, false}, rowLen, out.plane.data(), size);
  out.endsExactly = bs.readPosition() == coded.size();
  return out;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& cycle, size_t n) {
  std::vector<uint8_t> v;
  while (v.size() < n) v.push_back(cycle[v.size() % cycle.size()]);
  return v;
}

// With W = 4 the candidates begin 4, 1, 8, 5, 3 (entry 4 = distance 3; its
// first match moves it to entry 0).
// The bytes 1, 2, 3 as ranks in fresh contexts (rank = value + 1), then an
// escape and a match of 5 bytes at distance 3.
StreamBuilder OneTwoThreeThenMatch() {
  StreamBuilder b;
  b.Header(1).Rank(3).Rank(4).Escape().Match1(4, 0);
  return b;
}

TEST(FastDecoderTest, OneBytePlaneIsTheByteAndAnEscape) {
  const auto coded = StreamBuilder().Header(0x5A).Escape().Finish();
  const Outcome out = Decode(coded, 1, 1);
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.endsExactly);
  EXPECT_EQ(out.plane, std::vector<uint8_t>{0x5A});
}

TEST(FastDecoderTest, ChainsEndingAtThePlaneEnd) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> stream;
    uint32_t size;
    bool ok;
  };
  const Case cases[] = {
      // The match fills the plane; the chain closes and the closing escape
      // follows in the context of the end.
      {"match to the end", [] { return OneTwoThreeThenMatch().State1(0).Escape().Finish(); }, 8,
       true},
      {"far copy to the end",
       [] {
         return OneTwoThreeThenMatch().State1(1).Sym(CopyTable, 24).Bits(3, 11).State1(0).Escape()
             .Finish();
       },
       20, true},
      {"short copy to the end",
       [] { return OneTwoThreeThenMatch().State1(1).Sym(CopyTable, 0).State1(0).Escape().Finish(); },
       11, true},
      // Refused: a copy past the end, a rank past the end, copies from
      // before the plane start, a far distance 0.
      {"match past the end", [] { return OneTwoThreeThenMatch().State1(0).Escape().Finish(); }, 7,
       false},
      {"short copy past the end",
       [] { return OneTwoThreeThenMatch().State1(1).Sym(CopyTable, 0).State1(0).Escape().Finish(); },
       10, false},
      {"rank at the end", [] { return OneTwoThreeThenMatch().State1(0).Rank(1).Finish(); }, 8,
       false},
      {"match before the start",
       [] { return StreamBuilder().Header(1).Escape().Match1(0, 0).State1(0).Escape().Finish(); },
       6, false},
      {"far copy of distance 0",
       [] {
         return OneTwoThreeThenMatch().State1(1).Sym(CopyTable, 24).Bits(0, 11).State1(0).Escape()
             .Finish();
       },
       20, false},
      {"far copy before the start",
       [] {
         return OneTwoThreeThenMatch().State1(1).Sym(CopyTable, 24).Bits(9, 11).State1(0).Escape()
             .Finish();
       },
       20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Decode(c.stream(), 4, c.size);
    EXPECT_EQ(out.ok, c.ok);
    if (c.ok) {
      EXPECT_TRUE(out.endsExactly);
      EXPECT_EQ(out.plane, Repeat({1, 2, 3}, c.size));
    }
  }
}

TEST(FastDecoderTest, ZeroRunsStopAtThePlaneEnd) {
  // Class 16: 22 + one extra bit.
  const auto coded = StreamBuilder().Header(9).Escape().Sym(ZeroRunTable, 16).Bits(1, 1).Escape()
                         .Finish();
  std::vector<uint8_t> expected(24, 0);
  expected[0] = 9;
  const Outcome exact = Decode(coded, 8, 24, 2);
  EXPECT_TRUE(exact.ok);
  EXPECT_TRUE(exact.endsExactly);
  EXPECT_EQ(exact.plane, expected);
  EXPECT_FALSE(Decode(coded, 8, 23, 2).ok);
}

TEST(FastDecoderTest, ModelFlagHeaderChecks) {
  // Six classes for kind 0: five boundaries, strictly increasing.
  const auto good = StreamBuilder().Header(7, {10, 20, 30, 40, 50}).Escape().Finish();
  const auto flat = StreamBuilder().Header(7, {10, 20, 20, 40, 50}).Escape().Finish();
  EXPECT_TRUE(Decode(good, 5, 1, 0, 1).ok);
  EXPECT_FALSE(Decode(flat, 5, 1, 0, 1).ok);
  // Rows of 4 bytes or less would make later-row contexts read ahead.
  EXPECT_FALSE(Decode(good, 4, 1, 0, 1).ok);
  // Unknown kinds or flags, and an empty plane.
  EXPECT_FALSE(Decode(good, 5, 1, 3, 0).ok);
  EXPECT_FALSE(Decode(good, 5, 1, 0, 2).ok);
  EXPECT_FALSE(Decode(good, 5, 0, 0, 0).ok);
}

}  // namespace
}  // namespace kwz
