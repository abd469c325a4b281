// Parts coded into streams of their own and appended in order give the
// bytes of coding everything into one stream.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bit_writer.h"

namespace kwz {
namespace {

// One piece of a stream: plain fields, optionally followed by a range-coded
// style section of raw bytes and more fields.
struct Segment {
  // Value and bit-width pairs, written by PutBits in order before any section; widths stay within
  // 1..31.
  std::vector<std::pair<uint32_t, int>> fields;
  std::vector<uint8_t> section;  // empty: no byte-mode section
  // Fields written after LeaveByteMode. Write skips them when the section is empty, so
  // RandomSegment fills them only together with a section.
  std::vector<std::pair<uint32_t, int>> after;
};

void Write(BitWriter& bs, const Segment& s) {
  for (auto [v, n] : s.fields) bs.PutBits(v, n);
  if (s.section.empty()) return;
  bs.EnterByteMode();
  for (uint8_t b : s.section) bs.PutByte(b);
  bs.LeaveByteMode();
  for (auto [v, n] : s.after) bs.PutBits(v, n);
}

std::vector<uint8_t> Finish(BitWriter& bs) {
  const size_t size = bs.FinishWrite();
  return std::vector<uint8_t>(bs.data(), bs.data() + size);
}

// Widths run from 1 to 31, so the mask (1u << n) - 1 never shifts by 32 and each value fits its
// width.
std::vector<std::pair<uint32_t, int>> RandomFields(std::mt19937& rng, int count) {
  std::vector<std::pair<uint32_t, int>> fields;
  for (int i = 0; i < count; ++i) {
    const int n = 1 + static_cast<int>(rng() % 31);
    fields.emplace_back(rng() & ((1u << n) - 1), n);
  }
  return fields;
}

// A requested section always begins with ByteModeMarker, followed by 0 to 22 random bytes and 0 to
// 2 trailing fields.
Segment RandomSegment(std::mt19937& rng, bool withSection) {
  Segment s;
  s.fields = RandomFields(rng, static_cast<int>(rng() % 40));
  if (withSection) {
    s.section.push_back(ByteModeMarker);
    for (int i = static_cast<int>(rng() % 23); i > 0; --i) s.section.push_back(static_cast<uint8_t>(rng()));
    s.after = RandomFields(rng, static_cast<int>(rng() % 3));
  }
  return s;
}

TEST(BitWriterPartsTest, AppendedPartsEqualOneStream) {
  struct Case {
    const char* name;
    bool sections;      // parts hold byte-mode sections
    bool truePhase;     // parts begun at the phase where they land
  };
  // No case has sections at phase 0, because a part holding a section must begin at its true phase
  // (see SectionAtAnotherPhaseIsRefused).
  const Case cases[] = {
      {"plain bits, phase 0, shifted into place", false, false},
      {"plain bits, true phase", false, true},
      {"sections, true phase", true, true},
  };
  constexpr size_t Size = 1 << 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(round);
      // A head of 0 .. 70 bits (the channel fields), then three parts.
      Segment head;
      // Each field takes the smaller of the bits still owed and a random width, so the head is
      // exactly round % 71 bits long. For example, round 5 with a first draw of 9 gives one 5-bit
      // field.
      for (int i = round % 71; i > 0;) {
        const int n = std::min(i, 1 + static_cast<int>(rng() % 31));
        head.fields.emplace_back(rng() & ((1u << n) - 1), n);
        i -= n;
      }
      std::vector<Segment> parts;
      // When sections are on, each part holds one about three times in four.
      for (int p = 0; p < 3; ++p) parts.push_back(RandomSegment(rng, c.sections && rng() % 4 != 0));
      if (round % 10 == 0) parts[1] = Segment{};  // an empty part

      BitWriter one;
      one.BeginWrite(Size);
      Write(one, head);
      for (const Segment& s : parts) Write(one, s);

      BitWriter joined;
      joined.BeginWrite(Size);
      Write(joined, head);
      for (const Segment& s : parts) {
        BitWriter part;
        // The phase is the bit offset within the current 32-bit word: after 37 bits it is 5. With
        // phase 0, AppendPart has to shift the part's bits into place.
        part.BeginWritePart(joined.limit(), c.truePhase ? joined.bitsWritten() % 32 : 0);
        Write(part, s);
        ASSERT_TRUE(joined.AppendPart(part));
      }
      EXPECT_EQ(joined.bitsWritten(), one.bitsWritten());
      ASSERT_EQ(Finish(joined), Finish(one));
      EXPECT_FALSE(joined.overflowed());
    }
  }
}

// After three bits the main stream is at phase 3. A part begun at phase 0 that holds a section is
// refused, and the main stream keeps its three bits.
TEST(BitWriterPartsTest, SectionAtAnotherPhaseIsRefused) {
  BitWriter main;
  main.BeginWrite(1 << 16);
  main.PutBits(5, 3);
  BitWriter part;
  part.BeginWritePart(main.limit(), 0);
  part.EnterByteMode();
  part.PutByte(ByteModeMarker);
  part.LeaveByteMode();
  EXPECT_FALSE(main.AppendPart(part));
  EXPECT_EQ(main.bitsWritten(), 3u);
}

// A part that passes the limit is still appended, and the overflow shows only through
// overflowed(). Bits total 32 * headWords + 1 + 32 * (partWords - 1) + 2. For 8,8 that is 483
// bits, which fits in 512. For 8,9 and 0,17 it is 515 bits, which exceeds 512.
TEST(BitWriterPartsTest, PartsThatReachTheWriteLimitOverflow) {
  struct Case {
    size_t headWords, partWords;
    bool overflows;
  };
  // A limit of 64 bytes leaves 16 words of stream.
  for (const Case c : {Case{8, 8, false}, Case{8, 9, true}, Case{0, 17, true}}) {
    SCOPED_TRACE(c.headWords * 100 + c.partWords);
    for (bool truePhase : {false, true}) {
      BitWriter copy;
      copy.BeginWrite(64);
      for (size_t i = 0; i < c.headWords; ++i) copy.PutBits(0x1234, 16), copy.PutBits(0x5678, 16);
      copy.PutBits(1, 1);
      BitWriter part;
      // The one bit written after the head words leaves the stream at phase 1.
      part.BeginWritePart(copy.limit(), truePhase ? 1 : 0);
      for (size_t i = 0; i + 1 < c.partWords; ++i) part.PutBits(0x1234, 16), part.PutBits(0x5678, 16);
      part.PutBits(3, 2);
      ASSERT_TRUE(copy.AppendPart(part));
      EXPECT_EQ(copy.overflowed(), c.overflows);
    }
  }
}

}  // namespace
}  // namespace kwz
