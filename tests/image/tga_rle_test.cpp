/*
 * Tests the TGA run-length row packer EncodeTgaRow and the decoder DecodeTgaRow. Fixed cases pin
 * the packet bytes the packer chooses, long rows check the 128-pixel packet limit, random rows
 * must round-trip, and packets that overrun the row or the data must be refused. A header byte
 * with the top bit set is a run of (low seven bits + 1) copies of one pixel; otherwise that many +
 * 1 raw pixels follow it.
 */
#include <gtest/gtest.h>

#include <random>

#include "image/tga_rle.h"

namespace kwz {
namespace {

using Bytes = std::vector<uint8_t>;

// Width is the row length in whole pixels, and packets are appended to an empty buffer.
Bytes Encode(const Bytes& row, unsigned pixelBytes) {
  Bytes out;
  EncodeTgaRow(row.data(), static_cast<uint32_t>(row.size() / pixelBytes), pixelBytes, out);
  return out;
}

TEST(TgaRle, PackerChoosesRunsAndRawPackets) {
  struct Case {
    const char* name;
    unsigned pixelBytes;
    Bytes row;
    Bytes packets;
  };
  // With one-byte pixels an equal pair stays raw and three equal pixels become a run, while two
  // equal two-byte pixels already form a run.
  const Case cases[] = {
      {"two equal bytes stay raw", 1, {5, 5, 6}, {0x02, 5, 5, 6}},
      {"three equal bytes are a run", 1, {7, 5, 5, 5, 6}, {0x00, 7, 0x82, 5, 0x00, 6}},
      {"two equal wide pixels are a run", 2, {1, 2, 1, 2, 3, 4}, {0x81, 1, 2, 0x00, 3, 4}},
      {"single pixel", 3, {1, 2, 3}, {0x00, 1, 2, 3}},
      {"run at the end", 1, {1, 2, 2, 2, 2}, {0x00, 1, 0x83, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.row, c.pixelBytes), c.packets) << c.name;
}

TEST(TgaRle, LongRunsAndRawStretchesSplitAt128) {
  // 130 equal bytes: a run of 128, then 2 left over as raw pixels.
  Bytes row(130, 9);
  // 0xFF is a run of 128, and 0x01 is a raw packet holding the two that remain.
  EXPECT_EQ(Encode(row, 1), (Bytes{0xFF, 9, 0x01, 9, 9}));
  // 129 equal 2-byte pixels: a run of 128 and a single raw pixel.
  Bytes wide;
  for (int i = 0; i < 129; ++i) wide.insert(wide.end(), {1, 2});
  EXPECT_EQ(Encode(wide, 2), (Bytes{0xFF, 1, 2, 0x00, 1, 2}));
  // 300 changing bytes: raw packets of 128, 128 and 44.
  Bytes ramp;
  for (int i = 0; i < 300; ++i) ramp.push_back(static_cast<uint8_t>(i));
  const Bytes packets = Encode(ramp, 1);
  // 300 pixels plus three header bytes; headers sit at 0, 1 + 128 = 129 and 258, and 43 means the
  // last 44 pixels.
  ASSERT_EQ(packets.size(), 303u);
  EXPECT_EQ(packets[0], 0x7F);
  EXPECT_EQ(packets[129], 0x7F);
  EXPECT_EQ(packets[258], 43);
}

TEST(TgaRle, DecoderGivesBackWhatThePackerWrote) {
  std::mt19937 rng(7);
  for (unsigned pixelBytes : {1u, 2u, 3u, 4u}) {
    for (int trial = 0; trial < 20; ++trial) {
      const auto width = static_cast<uint32_t>(1 + rng() % 600);
      Bytes row;
      while (row.size() < size_t{width} * pixelBytes) {
        const uint8_t v = static_cast<uint8_t>(rng() % 4);
        // Runs of up to 299 pixels cross the 128 limit, and only four values keep equal neighbours
        // frequent.
        const size_t repeat = rng() % 3 == 0 ? rng() % 300 : 1;
        for (size_t i = 0; i < repeat * pixelBytes; ++i) row.push_back(v);
      }
      // Cuts the last repeat so the row is exactly width pixels.
      row.resize(size_t{width} * pixelBytes);
      const Bytes packets = Encode(row, pixelBytes);
      Bytes decoded(row.size());
      size_t pos = 0;
      ASSERT_TRUE(DecodeTgaRow(packets.data(), packets.size(), pos, decoded.data(), width,
                               pixelBytes));
      // pos is advanced past every consumed byte, so it must end exactly at the packet end.
      EXPECT_EQ(pos, packets.size());
      EXPECT_EQ(decoded, row);
    }
  }
}

TEST(TgaRle, DecoderRefusesPacketsPastTheRowOrTheData) {
  Bytes row(4);
  size_t pos = 0;
  const Bytes crossing = {0x84, 1};  // five pixels into a row of four
  EXPECT_FALSE(DecodeTgaRow(crossing.data(), crossing.size(), pos, row.data(), 4, 1));
  pos = 0;
  const Bytes shortRaw = {0x03, 1, 2, 3};
  EXPECT_FALSE(DecodeTgaRow(shortRaw.data(), shortRaw.size(), pos, row.data(), 4, 1));
  pos = 0;
  const Bytes shortRun = {0x83, 1};
  // A two-byte pixel is needed for the run, but only one byte follows the header.
  EXPECT_FALSE(DecodeTgaRow(shortRun.data(), shortRun.size(), pos, row.data(), 4, 2));
  pos = 0;
  const Bytes exact = {0x81, 1, 0x01, 2, 3};
  EXPECT_TRUE(DecodeTgaRow(exact.data(), exact.size(), pos, row.data(), 4, 1));
  // 0x81 gives two copies of 1, and 0x01 gives raw 2 and 3, filling the four pixels exactly.
  EXPECT_EQ(row, (Bytes{1, 1, 2, 3}));
}

}  // namespace
}  // namespace kwz
