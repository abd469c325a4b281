// Transposition of every pixel size, on narrow, tall, uneven and square
// images (square ones swap pixels block by block, the others follow the
// permutation's cycles), against a plain reading of the moved pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/image_record.h"
#include "filter/transpose.h"

namespace kwz {
namespace {

TEST(TransposeTest, MovesEveryPixelOfEverySizeAndPixelDepth) {
  struct Case {
    int w, h, bits;
  };
  for (const Case& c : {Case{1, 1, 8}, {1, 5, 24}, {7, 1, 32}, {2, 1, 16}, {33, 70, 8},
                        {70, 33, 16}, {64, 65, 24}, {45, 31, 32}, {3, 200, 8}, {64, 64, 8},
                        {130, 130, 24}, {129, 129, 32}}) {
    auto image = AllocImage(c.w, c.h, c.bits, false, false);
    const size_t b = static_cast<size_t>(image->bytesPerPixel());
    std::vector<uint8_t> source(b * c.w * c.h);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::memcpy(image->pixels(), source.data(), source.size());
    TransposeImage(*image);
    ASSERT_EQ(image->width(), c.h);
    ASSERT_EQ(image->height(), c.w);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* from = source.data() + (static_cast<size_t>(y) * c.w + x) * b;
        const uint8_t* to = image->pixels() + (static_cast<size_t>(x) * c.h + y) * b;
        ASSERT_EQ(std::memcmp(from, to, b), 0) << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
    TransposeImage(*image);
    EXPECT_EQ(std::memcmp(image->pixels(), source.data(), source.size()), 0);
  }
}

}  // namespace
}  // namespace kwz
