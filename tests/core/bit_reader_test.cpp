#include "core/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bit_stream.h"

namespace kwz {
namespace {

// The register-held reader against the stream's own reader: same values,
// and after the hand-back the same position, the same bad() and the same
// continuation, for streams of every length around a word and reads that
// start mid-word, end exactly at the end, or run past it (torn last words
// included).
TEST(BitReaderTest, AgreesWithTheStreamAndHandsBackItsPosition) {
  std::mt19937 rng(7);
  for (size_t size = 0; size <= 13; ++size) {
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> bytes(size);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      const int before = static_cast<int>(rng() % 40);  // bits read by the stream first
      std::vector<int> widths;
      for (int total = 0, limit = static_cast<int>(rng() % 140); total < limit;) {
        widths.push_back(1 + static_cast<int>(rng() % BitReader::MaxReadBits));
        total += widths.back();
      }
      SCOPED_TRACE(testing::Message() << "size " << size << " round " << round);

      BitStream ref, own;
      ref.BeginRead(bytes);
      own.BeginRead(bytes);
      for (int left = before; left > 0; left -= 7) {
        const int n = left < 7 ? left : 7;
        ASSERT_EQ(own.GetBits(n), ref.GetBits(n));
      }
      BitReader reader(own);
      for (int n : widths) ASSERT_EQ(reader.GetBits(n), ref.GetBits(n));
      EXPECT_EQ(reader.overran(), ref.bad());
      reader.Finish(own);
      EXPECT_EQ(own.bad(), ref.bad());
      EXPECT_EQ(own.readPosition(), ref.readPosition());
      EXPECT_EQ(own.GetBits(13), ref.GetBits(13));
      EXPECT_EQ(own.readPosition(), ref.readPosition());
      EXPECT_EQ(own.bad(), ref.bad());
    }
  }
}

}  // namespace
}  // namespace kwz
