// The channel fields of a filter-path payload: what the writer puts down the
// reader takes back, and fields no valid stream holds are refused. Templates
// from the INI file are checked the same way.
#include <gtest/gtest.h>

#include <vector>

#include "container/channel_fields.h"
#include "filter/filter_template.h"

namespace kwz {
namespace {

// Writes raw 6-bit channel fields (position | mode << 2) and reads them back.
bool ReadRawFields(int bytesPerPixel, const std::vector<uint32_t>& fields) {
  BitWriter out;
  out.BeginWrite(1 << 16);
  for (uint32_t f : fields) {
    out.PutBits(f, 6);
    if (f & (DecorrelateBit << 2)) out.PutBits(0, 8);
    if ((f & 3) > 1) out.PutBits(0, 16);
    if ((f & 3) > 2) out.PutBits(0, 8);
  }
  const size_t n = out.FinishWrite();
  const std::vector<uint8_t> inBytes = std::vector<uint8_t>(out.data(), out.data() + n);
  BitReader in(inBytes);
  StreamState state;
  state.bytesPerPixel = bytesPerPixel;
  return ReadChannelFields(in, state);
}

TEST(ChannelFieldsTest, ReaderRefusesFieldsNoWriterMakes) {
  const struct {
    const char* what;
    int b;
    std::vector<uint32_t> fields;
    bool ok;
  } cases[] = {
      {"identity", 3, {0, 1, 2}, true},
      {"permuted, decorrelated later channels", 3, {2 | 8 << 2, 0, 1 | 8 << 2}, true},
      {"position repeated", 3, {0, 1, 1}, false},
      {"position beyond the pixel", 2, {0, 2}, false},
      {"filter kind 3", 1, {3 << 2}, false},
      {"decorrelation at position 0", 2, {0 | 8 << 2, 1}, false},
      {"kind 2 with the model flag", 1, {6 << 2}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadRawFields(c.b, c.fields), c.ok) << c.what;
  }
}

TEST(ChannelFieldsTest, WrittenFieldsReadBack) {
  StreamState written;
  written.bytesPerPixel = 4;
  ResetChannels(written.channels);
  const uint8_t positionOf[4] = {1, 2, 0, 3};
  for (int c = 0; c < 4; ++c) {
    written.channels[c].position = positionOf[c];
    written.channels[positionOf[c]].channelAtPosition = static_cast<uint8_t>(c);
  }
  written.channels[0].mode = DecorrelateBit | ModelFlagBit | 2;
  written.channels[0].offset = 77;
  written.channels[1].mode = 1;  // position 2, not decorrelated: coefficients still travel
  written.channels[1].coef[0] = -64;
  written.channels[1].coef[1] = 191;
  written.channels[3].mode = DecorrelateBit;
  written.channels[3].offset = 3;
  written.channels[3].coef[0] = 5;
  written.channels[3].coef[1] = -6;
  written.channels[3].coef[2] = 128;
  BitWriter out;
  out.BeginWrite(1 << 16);
  WriteChannelFields(out, written);
  const size_t n = out.FinishWrite();
  EXPECT_EQ(n, 12u);  // 4 * 6 + 8 + 16 + 8 + 24 = 80 bits
  const std::vector<uint8_t> inBytes = std::vector<uint8_t>(out.data(), out.data() + n);
  BitReader in(inBytes);
  StreamState read;
  read.bytesPerPixel = 4;
  ASSERT_TRUE(ReadChannelFields(in, read));
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const ChannelRecord& a = written.channels[c];
    const ChannelRecord& b = read.channels[c];
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.channelAtPosition, b.channelAtPosition);
    EXPECT_EQ(a.mode, b.mode);
    if (DecorrelatesOf(a.mode)) {
      EXPECT_EQ(a.offset, b.offset);
    }
    for (int k = 0; k < a.position - 1 && k < 3; ++k) EXPECT_EQ(a.coef[k], b.coef[k]);
  }
}

TEST(FilterTemplateTest, AppliesOnlyToItsKindOfImageAndToValidModes) {
  ChannelRecord channels[4];
  ResetChannels(channels);
  channels[0].mode = 5;
  channels[1].mode = 13;
  channels[2].mode = 8;
  const uint32_t t = MakeTemplate(channels, 3, false, true, false);
  EXPECT_EQ(t, 0x1305D8u);
  const struct {
    uint32_t value;
    int b;
    bool slow;
    bool applies;
  } cases[] = {
      {t, 3, false, true},
      {t, 4, false, false},
      {t, 3, true, false},
      {0x30000u | 0x030u, 3, false, false},  // kind 3 at position 1
      {0x30000u | 0x800u, 3, false, false},  // decorrelated position 0
      {0x20000u | 0x06u, 2, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateApplies(c.value, c.b, c.slow, 0), c.applies) << std::hex << c.value;
  }
  // Slow coder: model-flag nibbles need a model; near-lossless per channel,
  // filtered nibbles without the model flag have no encoding.
  const struct {
    uint32_t value;
    int maxError;
    bool applies;
  } slowCases[] = {
      {0x1B0088u, 0, true},   // modes 0, 8, 8 per channel
      {0x1B0088u, 3, true},
      {0x0B0404u, 0, false},  // kind 0 with the model flag
      {0x1B0101u, 0, true},   // kind 1 without the flag, lossless
      {0x1B0101u, 2, false},  // ... per channel, near-lossless
      {0x0B0101u, 2, true},   // ... joint, near-lossless
      {0x1B0088u & ~0x80000u, 0, false},  // a fast-coder template
  };
  for (const auto& c : slowCases) {
    EXPECT_EQ(TemplateApplies(c.value, 3, true, c.maxError), c.applies) << std::hex << c.value;
  }
  ChannelRecord other[4];
  ResetChannels(other);
  ApplyTemplateModes(t, 3, other);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(other[c].mode, channels[c].mode);
}

}  // namespace
}  // namespace kwz
