// The stream format as the writer writes it and the reader reads it back.
#include "core/bit_reader.h"
#include "core/bit_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "platform/byte_order.h"

namespace kwz {
namespace {

std::vector<uint8_t> Written(BitWriter& bs) {
  const size_t size = bs.FinishWrite();
  return std::vector<uint8_t>(bs.data(), bs.data() + size);
}

TEST(BitStreamTest, PacksLeastSignificantBitFirst) {
  BitWriter bs;
  bs.BeginWrite(1 << 16);
  bs.PutBits(5, 3);
  bs.PutBits(1, 1);
  bs.PutBits(0x3FF, 10);
  const auto bytes = Written(bs);
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(Load32(bytes.data()), 0x3FFDu);
}

TEST(BitStreamTest, LengthCountsTheLastPartlyFilledWord) {
  BitWriter bs;
  bs.BeginWrite(1 << 16);
  for (int i = 0; i < 32; ++i) bs.PutBits(1, 1);
  EXPECT_EQ(bs.FinishWrite(), 4u);
  EXPECT_EQ(Load32(bs.data()), 0xFFFFFFFFu);
  bs.PutBits(1, 1);
  EXPECT_EQ(bs.FinishWrite(), 8u);
  EXPECT_EQ(Load32(bs.data() + 4), 1u);
  bs.RestartWrite();
  EXPECT_EQ(bs.FinishWrite(), 0u);
}

TEST(BitStreamTest, RandomFieldsReadBack) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<uint32_t, int>> fields;
    BitWriter bs;
    bs.BeginWrite(1 << 16);
    for (int i = 0; i < 2000; ++i) {
      const int n = 1 + static_cast<int>(rng() % 31);
      const uint32_t v = static_cast<uint32_t>(rng()) & ((1u << n) - 1);
      fields.emplace_back(v, n);
      bs.PutBits(v, n);
    }
    const auto bytes = Written(bs);
    BitReader in(bytes);
    for (size_t i = 0; i < fields.size(); ++i) {
      const auto [v, n] = fields[i];
      if (n <= BitReader::MaxReadBits && i % 3 == 0) {
        ASSERT_EQ(in.bits() & ((1u << n) - 1), v);
        in.Take(n);
      } else {
        ASSERT_EQ(in.GetBits(n), v) << i;
      }
    }
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(in.readPosition(), bytes.size());
  }
}

TEST(BitStreamTest, ByteModeStartsAfterTheLastWrittenByte) {
  struct Case {
    int bits;        // written before the section
    size_t section;  // where the section starts
  };
  for (const Case c : {Case{0, 0}, Case{9, 2}, Case{32, 4}, Case{33, 5}}) {
    SCOPED_TRACE(c.bits);
    BitWriter bs;
    bs.BeginWrite(1 << 16);
    for (int i = 0; i < c.bits; ++i) bs.PutBits(1, 1);
    bs.EnterByteMode();
    bs.PutByte(ByteModeMarker);
    bs.PutByte(0x42);
    bs.LeaveByteMode();
    bs.PutBits(0x5, 3);  // lands at bit 0 of a fresh word
    const auto bytes = Written(bs);
    ASSERT_EQ(bytes[c.section], ByteModeMarker);
    EXPECT_EQ(bytes[c.section + 1], 0x42);
    size_t end = c.section + 2;
    while (end % 4 != 3) EXPECT_EQ(bytes[end++], 0);
    EXPECT_EQ(bytes[end], ByteModeMarker);
    ASSERT_EQ(bytes.size(), end + 5);
    EXPECT_EQ(Load32(&bytes[end + 1]), 5u);

    BitReader in(bytes);
    for (int i = 0; i < c.bits; ++i) ASSERT_EQ(in.GetBits(1), 1u);
    in.EnterByteMode();
    EXPECT_EQ(in.readPosition(), c.section);
    EXPECT_EQ(in.GetByte(), ByteModeMarker);
    EXPECT_EQ(in.GetByte(), 0x42);
    in.LeaveByteMode();
    EXPECT_EQ(in.GetBits(3), 5u);
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(in.readPosition(), bytes.size());
  }
}

TEST(BitStreamTest, ReadingPastTheEndIsBad) {
  const std::vector<uint8_t> torn = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02};  // a torn last word
  BitReader in(torn);
  EXPECT_EQ(in.GetBits(31), 0x7FFFFFFFu);
  EXPECT_FALSE(in.bad());
  EXPECT_EQ(in.bits() & 0x1FFFF, 0x403u);  // one bit left, the torn word's bytes, zeros
  EXPECT_FALSE(in.bad());
  in.GetBits(17);
  EXPECT_TRUE(in.bad());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(in.GetBits(31), 0u);
  EXPECT_GT(in.readPosition(), in.codedSize());

  const std::vector<uint8_t> none;
  BitReader empty(none);
  EXPECT_EQ(empty.bits() & 0xFF, 0u);
  EXPECT_FALSE(empty.bad());
  EXPECT_EQ(empty.GetBits(8), 0u);
  EXPECT_TRUE(empty.bad());

  // A byte-mode section without its closing marker.
  const std::vector<uint8_t> open = {0x97, 0x00, 0x00};
  BitReader section(open);
  section.EnterByteMode();
  section.GetByte();
  section.LeaveByteMode();
  EXPECT_TRUE(section.bad());
  EXPECT_GT(section.readPosition(), section.codedSize());
  EXPECT_EQ(section.GetBits(8), 0u);
}

TEST(BitStreamTest, WriterStopsAtItsLimit) {
  // 64 bytes of stream room; the buffer holds one word more, for a pending
  // word that begins at the limit (a sanitizer build sees any write beyond).
  const size_t size = 64;
  BitWriter bs;
  bs.BeginWrite(size);
  for (int i = 0; i < 40; ++i) bs.PutBits(0xABCDE, 20);  // 100 bytes
  EXPECT_TRUE(bs.overflowed());
  EXPECT_LE(bs.FinishWrite(), 64u);

  // The same through a byte-mode section.
  bs.BeginWrite(size);
  EXPECT_FALSE(bs.overflowed());
  bs.PutBits(1, 1);
  bs.EnterByteMode();
  for (int i = 0; i < 100; ++i) bs.PutByte(0x55);
  bs.LeaveByteMode();
  bs.PutBits(0x7FFFFFFF, 31);
  bs.PutBits(0x7FFFFFFF, 31);
  EXPECT_TRUE(bs.overflowed());
  EXPECT_LE(bs.FinishWrite(), 64u);
  // A section whose closing marker is the last byte of the room: the stream
  // is full, and any further bit overflows it.
  bs.BeginWrite(size);
  bs.EnterByteMode();
  for (int i = 0; i < 63; ++i) bs.PutByte(0x55);
  bs.LeaveByteMode();
  EXPECT_FALSE(bs.overflowed());
  EXPECT_EQ(bs.FinishWrite(), 64u);
  EXPECT_EQ(bs.data()[63], ByteModeMarker);
  bs.PutBits(5, 3);
  EXPECT_TRUE(bs.overflowed());
  EXPECT_LE(bs.FinishWrite(), 64u);

  // A restart forgets the overflow.
  bs.RestartWrite();
  bs.PutBits(1, 1);
  EXPECT_FALSE(bs.overflowed());
  EXPECT_EQ(bs.FinishWrite(), 4u);
}

}  // namespace
}  // namespace kwz
