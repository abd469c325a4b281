#include "core/bit_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kwz {
namespace {

// The word stream read the plain way: one 32-bit word loaded whenever a
// read needs a bit of it, a load of a word the bytes do not hold whole
// marking the stream bad; byte mode steps back over the unread whole bytes
// of the last word loaded and resumes behind the next marker.
class WordReader {
 public:
  explicit WordReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint32_t GetBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (count_ == 0) {
        word_ = 0;
        for (size_t k = 0; k < 4; ++k) {
          if (next_ + k < bytes_.size()) word_ |= uint32_t{bytes_[next_ + k]} << (8 * k);
        }
        if (next_ + 4 > bytes_.size()) bad_ = true;
        next_ += 4;
        count_ = 32;
      }
      v |= (word_ & 1) << i;
      word_ >>= 1;
      --count_;
    }
    return v;
  }
  void EnterByteMode() {
    if (next_ != start_) next_ -= static_cast<size_t>(count_ / 8);
  }
  uint8_t GetByte() {
    if (next_ < bytes_.size()) return bytes_[next_++];
    bad_ = true;
    ++next_;
    return 0;
  }
  void LeaveByteMode() {
    for (;;) {
      if (next_ >= bytes_.size()) {
        bad_ = true;
        next_ = bytes_.size() + 4;
        break;
      }
      if (bytes_[next_++] == ByteModeMarker) break;
    }
    start_ = next_;
    count_ = 0;
  }
  size_t readPosition() const { return next_; }
  bool bad() const { return bad_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t next_ = 0, start_ = 0;
  uint32_t word_ = 0;
  int count_ = 0;
  bool bad_ = false;
};

// Brings a stream a few bytes at a time into a range that holds filler
// elsewhere, and puts filler back over the bytes the reader has passed: a
// read of a byte not brought, or given back, shows.
class TrickleSupply final : public ByteSupply {
 public:
  TrickleSupply(const std::vector<uint8_t>& bytes, uint32_t seed)
      : bytes_(bytes), range_(bytes.size(), Filler), rng_(seed) {}
  const uint8_t* data() const { return range_.data(); }
  size_t Bring(size_t need, size_t passed) override {
    EXPECT_LE(need, bytes_.size());
    EXPECT_GT(need, ready_);
    for (; given_ < std::min(passed, ready_); ++given_) range_[given_] = Filler;
    const size_t to = std::min(bytes_.size(), need + rng_() % 4);
    for (; ready_ < to; ++ready_) range_[ready_] = bytes_[ready_];
    return ready_;
  }

 private:
  static constexpr uint8_t Filler = 0xA5;
  const std::vector<uint8_t>& bytes_;
  std::vector<uint8_t> range_;
  size_t ready_ = 0, given_ = 0;
  std::mt19937 rng_;
};

// The reader against the plain one: same values, positions and bad() for
// streams of every length around a few words, with reads of every width
// that end exactly at the end or run past it (torn last words included),
// and byte-mode sections entered mid-word that end on or off a word
// boundary or not at all; over bytes held whole and over bytes a supply
// brings a few at a time.
TEST(BitReaderTest, AgreesWithAWordAtATimeReader) {
  std::mt19937 rng(7);
  std::vector<size_t> sizes = {150, 333};  // long enough for a supply to take bytes back
  for (size_t size = 0; size <= 21; ++size) sizes.push_back(size);
  for (const size_t size : sizes) {
    for (int round = 0; round < 120; ++round) {
      std::vector<uint8_t> bytes(size);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? ByteModeMarker : rng());
      const bool supplied = round % 2 == 1;
      SCOPED_TRACE(testing::Message() << "size " << size << " round " << round);
      TrickleSupply supply(bytes, round);
      BitReader in = supplied ? BitReader(supply.data(), size, supply) : BitReader(bytes);
      WordReader ref(bytes);
      for (int step = 0; step < (size < 100 ? 12 : 60); ++step) {
        if (rng() % 5 == 0) {
          in.EnterByteMode();
          ref.EnterByteMode();
          ASSERT_EQ(in.readPosition(), ref.readPosition());
          for (int k = static_cast<int>(rng() % 3); k > 0; --k) ASSERT_EQ(in.GetByte(), ref.GetByte());
          in.LeaveByteMode();
          ref.LeaveByteMode();
        } else {
          for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
            const int n = 1 + static_cast<int>(rng() % 31);
            ASSERT_EQ(in.GetBits(n), ref.GetBits(n)) << n;
          }
        }
        ASSERT_EQ(in.readPosition(), ref.readPosition());
        ASSERT_EQ(in.bad(), ref.bad());
      }
    }
  }
}

// A decoding loop works on a copy and hands the position back by
// assignment; a mark of bad data sticks.
TEST(BitReaderTest, CopiesCarryThePositionAndMarks) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  BitReader in(bytes);
  EXPECT_EQ(in.GetBits(4), 0x2u);
  BitReader local = in;
  EXPECT_EQ(local.GetBits(12), 0x341u);
  in = local;
  EXPECT_EQ(in.GetBits(16), 0x7856u);
  EXPECT_EQ(in.readPosition(), 4u);
  EXPECT_FALSE(in.bad());
  in.MarkBad();
  EXPECT_TRUE(in.bad());
  in.EnterByteMode();
  in.LeaveByteMode();  // no marker left: past the end
  EXPECT_TRUE(in.bad());
}

}  // namespace
}  // namespace kwz
