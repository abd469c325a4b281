// The encoder's contexts computed for a whole plane, sixteen positions at a
// time, against the one-position rule the decoder uses; and the shares of
// the rows above that the decoder takes a stretch at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fastcoder/context_plane.h"
#include "fastcoder/fast_context.h"

namespace kwz {
namespace {

TEST(ContextPlaneTest, EveryPositionMatchesTheDecodersContext) {
  std::mt19937 rng(14);
  // Row lengths from the shortest allowed; sizes that end inside the first
  // and second rows, on a block boundary and one to fifteen bytes past it.
  const uint32_t widths[] = {5, 6, 16, 17, 41, 300};
  for (const uint32_t w : widths) {
    for (const uint32_t size : {1u, w - 1, w + 3, 2 * w + 2, 5 * w + 7, 37 * w, 37 * w + 16, 37 * w + 29}) {
      for (int boundaryCount : {1, 5, 9}) {
        std::vector<uint8_t> boundaries;
        while (static_cast<int>(boundaries.size()) < boundaryCount) {
          const uint8_t b = static_cast<uint8_t>(rng() % 64 + (rng() % 4 == 0 ? 190 : 0));
          boundaries.insert(std::lower_bound(boundaries.begin(), boundaries.end(), b), b);
          boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
        }
        ClassTable classes;
        ASSERT_TRUE(classes.FromBoundaries(boundaries.data(), boundaryCount));
        // Mostly small residuals, with bursts of large ones: every class occurs.
        std::vector<uint8_t> plane(size);
        for (uint8_t& v : plane) v = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : rng() % 24);
        for (const bool kind1 : {false, true}) {
          std::vector<uint8_t> contexts(size + 1);
          ComputeContexts(plane.data(), size, w, kind1, classes, contexts.data());
          for (uint32_t p = 1; p <= size; ++p) {
            const int expected = kind1 ? ModelContext<true>(plane.data(), p, w, classes)
                                       : ModelContext<false>(plane.data(), p, w, classes);
            ASSERT_EQ(contexts[p], expected) << "w " << w << " size " << size << " p " << p;
          }
        }
      }
    }
  }
}

// AboveRowSums plus the current row's bytes gives the whole sum, for stretches
// of every length a decoder asks for (up to the row length less 4), in the
// middle of the plane and ending at its last byte (where a read past the
// stretch's reach would leave the buffer under the sanitizer).
TEST(ContextPlaneTest, AboveRowSumsCompleteTheActivitySum) {
  std::mt19937 rng(15);
  for (const uint32_t w : {5u, 6u, 20u, 21u, 45u}) {
    const uint32_t size = 9 * w + 5;
    std::vector<uint8_t> plane(size);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(rng());
    for (uint32_t count = 1; count <= w - 4; ++count) {
      for (const uint32_t first : {2 * w + 2, 5 * w + 3, size - count}) {
        std::vector<uint16_t> sums(count);
        AboveRowSums(plane.data(), first, count, w, sums.data());
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t* at = plane.data() + first + i;
          ASSERT_EQ(sums[i] + 2 * at[-2] + at[-3] + at[-4], LaterRowSumWithoutPrevious(at, w))
              << "w " << w << " first " << first << " count " << count << " i " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kwz
