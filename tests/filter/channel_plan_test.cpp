// The plan table: what a record may carry and what this encoder writes. Every
// combination of mode, position, coder, bound and path the plan calls
// writable is coded and decoded back here, so a plan that the channel paths
// do not invert cannot go unnoticed; the template check and the search take
// their answers from the same table.
#include "filter/channel_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "filter/channel_coding.h"
#include "filter/coder_workspace.h"
#include "filter/filter_template.h"
#include "image/pnm.h"
#include "test_util.h"

namespace kwz {
namespace {

TEST(ChannelPlanTest, TableOfSteps) {
  struct Case {
    const char* what;
    uint8_t mode;
    int position;
    PlanScope scope;  // slow, maxError, joint, bytes per pixel
    bool readable, writable;
    PlaneStep step;
  };
  const PlanScope fast{false, 0, false, 3}, fastJoint{false, 0, true, 3};
  const PlanScope slow{true, 0, false, 3}, slowNear{true, 2, false, 3};
  const PlanScope slowJoint{true, 0, true, 3}, slowJoint2{true, 0, true, 2};
  const Case cases[] = {
      {"fast kind 0", 0, 0, fast, true, true, PlaneStep::Quantize},
      {"fast kind 1 with the flag", 5, 1, fast, true, true, PlaneStep::Med},
      {"fast kind 2 decorrelated", 10, 2, fast, true, true, PlaneStep::Adaptive},
      {"fast joint kind 2: decorrelated only", 14, 1, fastJoint, true, true, PlaneStep::None},
      {"kind 3", 3, 1, fast, false, false, PlaneStep::None},
      {"decorrelation at position 0", 8, 0, slow, false, false, PlaneStep::None},
      {"slow kind 0 with the flag: no model", 4, 0, slow, false, false, PlaneStep::None},
      {"slow edge model", 5, 0, slow, true, true, PlaneStep::Model},
      {"slow gradient model", 14, 2, slowNear, true, true, PlaneStep::Model},
      {"slow kind 1 plain, lossless", 1, 0, slow, true, true, PlaneStep::Med},
      {"slow kind 1 plain, near-lossless", 1, 0, slowNear, true, false, PlaneStep::Med},
      {"slow kind 2 plain, near-lossless", 2, 0, slowNear, true, false, PlaneStep::None},
      {"slow kind 0, near-lossless", 8, 1, slowNear, true, true, PlaneStep::Quantize},
      {"slow joint gradient, 3 bytes", 6, 0, slowJoint, true, true, PlaneStep::None},
      {"slow joint gradient, 2 bytes", 6, 0, slowJoint2, false, false, PlaneStep::None},
      {"slow joint edge, 2 bytes", 5, 0, slowJoint2, true, true, PlaneStep::Med},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChannelPlan plan = PlanChannel(c.mode, c.position, c.scope);
    EXPECT_EQ(plan.readable, c.readable);
    EXPECT_EQ(plan.writable, c.writable);
    if (c.readable) {
      EXPECT_EQ(plan.step, c.step);
      EXPECT_EQ(plan.coding.filterKind, FilterKindOf(c.mode));
      EXPECT_EQ(plan.coding.modelFlag, ModelFlagOf(c.mode));
      EXPECT_EQ(plan.coding.maxError, c.scope.maxError);
    }
  }
  // The slow coder's joint image has one model or none.
  const uint8_t agree[4] = {5, 13, 13}, mixed[4] = {5, 9, 13}, kinds[4] = {5, 14, 14};
  const uint8_t plain[4] = {1, 10, 8};
  EXPECT_TRUE(ModesWritable(agree, slowJoint));
  EXPECT_FALSE(ModesWritable(mixed, slowJoint));
  EXPECT_FALSE(ModesWritable(kinds, slowJoint));
  EXPECT_TRUE(ModesWritable(plain, slowJoint));
  EXPECT_TRUE(ModesWritable(mixed, fastJoint));
  // The fast coder drops its model flag on rows of 4 bytes or less.
  EXPECT_EQ(ModeForRows(13, false, 4), 9);
  EXPECT_EQ(ModeForRows(13, false, 5), 13);
  EXPECT_EQ(ModeForRows(13, true, 4), 13);
}

// The template check answers from the table, whatever the nibbles.
TEST(ChannelPlanTest, TemplatesApplyExactlyWhenTheTableWritesThem) {
  for (const bool slowCoder : {false, true}) {
    for (const int maxError : {0, 3}) {
      for (const bool perChannel : {false, true}) {
        for (uint32_t nibbles = 0; nibbles < 0x1000; ++nibbles) {
          const uint32_t value = nibbles | uint32_t{perChannel} << 20 |
                                 uint32_t{slowCoder} << 19 | 3u << 16;
          const uint8_t modeAt[4] = {static_cast<uint8_t>(nibbles >> 8),
                                     static_cast<uint8_t>((nibbles >> 4) & 15),
                                     static_cast<uint8_t>(nibbles & 15), 0};
          const PlanScope scope{slowCoder, maxError, !perChannel, 3};
          ASSERT_EQ(TemplateApplies(value, 3, slowCoder, maxError), ModesWritable(modeAt, scope))
              << std::hex << value;
        }
      }
    }
  }
}

// A 3-byte image of 40 x 24 pixels cut from a 48 x 32 photo, with a fourth byte
// derived from the others for 4 bytes per pixel.
std::unique_ptr<ImageRecord> SmallImage(int bytesPerPixel) {
  const auto photo = ReadPnm(test::DataPath("chelsea48.ppm"));
  EXPECT_TRUE(photo && photo->width() == 48 && photo->height() == 32);
  auto image = AllocImage(40, 24, 8 * bytesPerPixel, false, false);
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      const uint8_t* src = photo->row(y + 4) + 3 * (x + 4);
      uint8_t* dst = image->row(y) + bytesPerPixel * x;
      for (int b = 0; b < bytesPerPixel; ++b) {
        dst[b] = b < 3 ? src[b] : static_cast<uint8_t>(src[0] / 2 + src[2] / 3);
      }
    }
  }
  return image;
}

// Codes the image by its channel table and decodes it again: true when the
// stream ends at its length and every sample lies within the bound.
bool RoundTrip(const ImageRecord& source, const StreamState& state, bool joint,
               CoderWorkspace& workspace) {
  auto image = AllocImage(static_cast<int>(source.width()), static_cast<int>(source.height()),
                          source.bitsPerPixel(), false, false);
  std::memcpy(image->pixels(), source.pixels(), source.dataSize());
  BitWriter out;
  out.BeginWrite(image->dataSize() + CodingSlack);
  const size_t samples = size_t{image->width()} * image->height();
  std::vector<uint8_t> plane(samples);
  if (joint) {
    EncodeJoint(out, state, false, *image, workspace);
  } else {
    for (int p = 0; p < state.bytesPerPixel; ++p) {
      EncodeChannelPlane(out, state, false, *image, state.channels[p].channelAtPosition,
                         plane.data(), workspace);
    }
  }
  const size_t length = out.FinishWrite();
  auto decoded = AllocImage(static_cast<int>(source.width()), static_cast<int>(source.height()),
                            source.bitsPerPixel(), false, false);
  BitReader in(out.data(), length);
  CoderWorkspace decodeSpace;
  bool ok = true;
  if (joint) {
    ok = DecodeJoint(in, state, *decoded, decodeSpace);
  } else {
    for (int p = 0; ok && p < state.bytesPerPixel; ++p) {
      ok = DecodeChannelPlane(in, state, *decoded, state.channels[p].channelAtPosition,
                              plane.data(), decodeSpace);
    }
  }
  if (!ok || in.bad() || in.readPosition() != length) return false;
  for (size_t i = 0; i < source.dataSize(); ++i) {
    if (std::abs(decoded->pixels()[i] - source.pixels()[i]) > state.maxError) return false;
  }
  return true;
}

// Every writable combination codes and decodes back: each mode at each
// position of a 3-byte image (the other channels plain or, on the slow
// joint path, with the same model), per channel and joint, with both coders,
// lossless and near-lossless; and the joint models on 4 bytes per pixel.
TEST(ChannelPlanTest, EveryWritableCombinationRoundTrips) {
  CoderWorkspace workspace;
  int coded = 0;
  for (const int b : {3, 4}) {
    const auto image = SmallImage(b);
    for (const bool slowCoder : {false, true}) {
      for (const int maxError : {0, 2}) {
        for (const bool joint : {false, true}) {
          for (int position = 0; position < b; ++position) {
            for (uint8_t mode = 0; mode < 16; ++mode) {
              if (b == 4 && !(slowCoder && joint)) continue;
              StreamState state;
              state.bytesPerPixel = b;
              state.maxError = maxError;
              state.slowCoder = slowCoder;
              ResetChannels(state.channels);
              // Channel 2 at position 0, channels 0 and 1 after it, weighted;
              // a fourth channel keeps position 3 (its prediction reads
              // bytes 0 to 2).
              for (int p = 0; p < b; ++p) {
                const int ch = p < 3 ? (p + 2) % 3 : 3;
                state.channels[p].channelAtPosition = static_cast<uint8_t>(ch);
                state.channels[ch].position = static_cast<uint8_t>(p);
                state.channels[ch].offset = static_cast<uint8_t>(40 * p);
                state.channels[ch].coef[0] = 70;
                state.channels[ch].coef[1] = 58;
                state.channels[ch].coef[2] = 10;
              }
              const bool sameModel = slowCoder && joint && ModelFlagOf(mode);
              for (int p = 0; p < b; ++p) {
                const uint8_t others = sameModel ? static_cast<uint8_t>(mode & 7) : 0;
                state.channels[state.channels[p].channelAtPosition].mode =
                    p == position ? mode : static_cast<uint8_t>(others | (p > 0 ? mode & 8 : 0));
              }
              if (!ChannelsWritable(state, joint)) continue;
              SCOPED_TRACE(testing::Message() << "b " << b << " slow " << slowCoder << " e "
                                              << maxError << " joint " << joint << " position "
                                              << position << " mode " << int{mode});
              EXPECT_TRUE(RoundTrip(*image, state, joint, workspace));
              ++coded;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(coded, 200);  // the loops reached the coders
}

}  // namespace
}  // namespace kwz
