// The fast decoder on files assembled independently of our encoder: records
// coded as one whole image must decode to exactly their pixels; the planes
// of filter-path records must parse to exactly their coded length; damaged
// streams are refused or decode to something, never crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "fastcoder/fast_coder.h"
#include "image/image_record.h"
#include "platform/byte_order.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/stream_state.h"
#include "test_util.h"

namespace kwz {
namespace {

// One image record of a .kwz file, parsed by hand.
struct Record {
  // SetImageGeometry fills this header from the width, height and bit depth. codedSize keeps the
  // field exactly as it appears in the file.
  ImageHeader header;      // rowBytes and dataSize as the reader computes them
  uint32_t codedSize = 0;  // the header's dataSize field
  std::vector<uint8_t> payload;
  bool coded() const { return header.layout & 0x20; }
  bool filterPath() const { return header.layout & 0x10; }
  bool perChannel() const { return header.layout & 0x08; }
  bool slow() const { return header.layout & 0x04; }
  int bits() const { return header.format & 0x3F; }
};

// Parses every record (skipping skippable block records); false on a
// malformed file.
bool ParseRecords(const std::string& file, std::vector<Record>& records) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  const size_t n = file.size();
  size_t at = 0;
  while (at < n) {
    // Every record starts with a four-byte tag, and its second byte selects a skippable block or
    // an image record.
    if (n - at < 4 || b[at] != 0x81 || b[at + 2] != '2' || b[at + 3] != '0') return false;
    if (b[at + 1] == 0x90) {
      if (n - at < 12) return false;
      // size_t{} widens the 32-bit length before the add, so a huge length cannot wrap. Instead it
      // pushes `at` past n, which ends the loop and makes the final check fail.
      at += 12 + size_t{Load32(b + at + 8)};
      continue;
    }
    if (b[at + 1] != 0x8A || n - at < 20) return false;
    const ImageHeader h = ImageHeader::Load(b + at + 4);
    Record r;
    r.codedSize = h.dataSize;
    if (!SetImageGeometry(r.header, h.width, h.height, h.format & 0x3F, true)) return false;
    r.header.format = h.format;
    r.header.layout = h.layout;
    at += 20;
    if (h.layout & 0x80) {
      if (n - at < 8) return false;
      at += 8 + size_t{Load32(b + at + 4)};
    }
    // Without the `at > n` test, the skip above could make n - at underflow.
    if (at > n || n - at < h.dataSize) return false;
    r.payload.assign(b + at, b + at + h.dataSize);
    at += h.dataSize;
    // These trailing bytes are skipped without a bounds check. An overshoot is caught by the `at
    // == n` check at the end.
    if (h.format & 0x80) at += size_t{3} << (h.format & 31);
    records.push_back(std::move(r));
  }
  return at == n;
}

std::vector<Record> LoadRecords(const std::string& path) {
  std::vector<Record> records;
  // EXPECT rather than ASSERT, because this helper returns a value. A parse failure is recorded,
  // and the records read so far are returned.
  EXPECT_TRUE(ParseRecords(test::ReadFileBytes(path), records)) << path;
  return records;
}

struct DecodeResult {
  bool ok = false;
  size_t readPosition = 0;
  std::vector<uint8_t> plane;
};

DecodeResult Decode(const std::vector<uint8_t>& coded, uint32_t rowLen, uint32_t size,
                    int kind = 0, int flag = 0) {
  BitReader bs(coded);
  const ChannelCoding coding{kind, flag, 0, false};
  DecodeResult r;
  r.plane.assign(size, 0);
  r.ok = FastDecode(bs, coding, rowLen, r.plane.data(), size);
  // The position is recorded even when decoding fails.
  r.readPosition = bs.readPosition();
  return r;
}

// The whole-image records of a file, decoded; stored records copied.
std::string DecodeWholeImages(const std::vector<Record>& records) {
  std::string pixels;
  for (const Record& r : records) {
    if (!r.coded()) {
      pixels.append(r.payload.begin(), r.payload.end());
      continue;
    }
    // The plane size is the geometry's dataSize, while the coded input is the payload.
    const DecodeResult d = Decode(r.payload, r.header.rowBytes, r.header.dataSize);
    EXPECT_TRUE(d.ok);
    // A correct decode consumes the whole payload.
    EXPECT_EQ(d.readPosition, r.payload.size());
    pixels.append(d.plane.begin(), d.plane.end());
  }
  return pixels;
}

bool IsWholeImage(const Record& r) {
  // Records that FastDecode handles as one plane: coded, not slow, and either off the filter path
  // or at most 4 bits per pixel.
  return r.coded() && !r.slow() && (!r.filterPath() || r.bits() <= 4);
}

std::vector<std::filesystem::path> RandomBases() {
  std::vector<std::filesystem::path> bases;
  const std::string dir = test::SharedPath("conformance/random");
  // An empty path means the shared files are absent. Callers then find no bases and skip.
  if (dir.empty()) return bases;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".kwz") continue;
    std::filesystem::path base = entry.path();
    base.replace_extension();
    bases.push_back(base);
  }
  // directory_iterator order is unspecified, so the names are sorted to keep runs repeatable.
  std::sort(bases.begin(), bases.end());
  return bases;
}

TEST(FastDecoderConformanceTest, WholeCopyChainDecodesExactly) {
  const std::string kwz = test::SharedPath("conformance/whole_copychain.kwz");
  if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
  const auto records = LoadRecords(kwz);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(IsWholeImage(records[0]));
  EXPECT_EQ(DecodeWholeImages(records),
            test::ReadFileBytes(test::SharedPath("conformance/whole_copychain.pixels")));
}

TEST(FastDecoderConformanceTest, RandomWholeImageFilesDecodeExactly) {
  int checked = 0;
  for (const auto& base : RandomBases()) {
    const auto records = LoadRecords(base.string() + ".kwz");
    // Starting from !records.empty() skips files with no records.
    bool wholeOrStored = !records.empty();
    bool anyCoded = false;
    for (const Record& r : records) {
      wholeOrStored = wholeOrStored && (!r.coded() || IsWholeImage(r));
      anyCoded = anyCoded || r.coded();
    }
    // Files that mix in other record kinds, or hold only stored records, are skipped.
    if (!wholeOrStored || !anyCoded) continue;
    SCOPED_TRACE(base.string());
    EXPECT_EQ(DecodeWholeImages(records), test::ReadFileBytes(base.string() + ".pixels"));
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "shared conformance files not present";
  // More than 50 files must be checked, so that the random set really exercises the decoder.
  EXPECT_GT(checked, 50);
}

// A filter-path record: the channel fields, then one plane per channel (or
// one interleaved image); every plane must decode and the last must end
// exactly at the coded length. The filters are not undone here.
void ParseFilterPathRecord(const Record& r) {
  BitReader bs(r.payload);
  const int bits = r.bits();
  const int bytesPerPixel = (bits + 7) >> 3;
  ASSERT_GE(bytesPerPixel, 1);
  ASSERT_LE(bytesPerPixel, 4);
  // This 4-bit field is read only to move past it.
  if ((bytesPerPixel == 1 && (r.header.format & 0x40)) || bytesPerPixel >= 3) bs.GetBits(4);
  int modeAt[4] = {};
  for (int c = 0; c < bytesPerPixel; ++c) {
    // The low two bits give the plane's position and the upper four its mode. Mode bit 8, and
    // positions above 1 and above 2, add further fields that are skipped.
    const uint32_t v = bs.GetBits(6);
    const int position = static_cast<int>(v & 3);
    const int mode = static_cast<int>(v >> 2);
    modeAt[position] = mode;
    if (mode & 8) bs.GetBits(8);
    if (position > 1) bs.GetBits(16);
    if (position > 2) bs.GetBits(8);
  }
  const uint32_t w = r.header.width;
  // Each per-channel plane holds one byte per pixel.
  const uint32_t planeSize = w * r.header.height;
  if (r.perChannel()) {
    std::vector<uint8_t> plane(planeSize);
    for (int p = 0; p < bytesPerPixel; ++p) {
      // The mode's low two bits give the kind and bit 2 gives the flag.
      const ChannelCoding coding{modeAt[p] & 3, (modeAt[p] >> 2) & 1, 0, false};
      // One buffer serves every plane. Only success and the final position are checked, not the
      // contents.
      ASSERT_TRUE(FastDecode(bs, coding, w, plane.data(), planeSize)) << "plane " << p;
    }
  } else {
    std::vector<uint8_t> pixels(r.header.dataSize);
    ASSERT_TRUE(FastDecode(bs, ChannelCoding{}, r.header.rowBytes, pixels.data(),
                           r.header.dataSize));
  }
  // The final plane must end exactly at the payload's end.
  EXPECT_EQ(bs.readPosition(), r.payload.size());
}

TEST(FastDecoderConformanceTest, FilterPathPlanesParseToTheCodedLength) {
  std::vector<std::string> files;
  for (const char* name : {"perchannel_grey_kind2_flag1", "perchannel_32bit_transposed_e1",
                           "joint_24bit_e1"}) {
    const std::string path = test::SharedPath(std::string("conformance/") + name + ".kwz");
    if (!path.empty()) files.push_back(path);
  }
  for (const auto& base : RandomBases()) files.push_back(base.string() + ".kwz");
  if (files.empty()) GTEST_SKIP() << "shared conformance files not present";
  int checked = 0;
  for (const auto& file : files) {
    const auto records = LoadRecords(file);
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      // Only filter-path records above 4 bits are split into channel planes. The rest are covered
      // by the whole-image tests.
      if (!r.coded() || r.slow() || !r.filterPath() || r.bits() <= 4) continue;
      SCOPED_TRACE(file + " record " + std::to_string(i));
      ParseFilterPathRecord(r);
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

// The whole-image records used for the damage tests: the hand-made one and a
// few random ones.
std::vector<Record> DamageSamples() {
  std::vector<Record> samples;
  const std::string kwz = test::SharedPath("conformance/whole_copychain.kwz");
  if (kwz.empty()) return samples;
  samples = LoadRecords(kwz);
  for (const auto& base : RandomBases()) {
    for (Record& r : LoadRecords(base.string() + ".kwz")) {
      // At most 12 samples of up to 4096 bytes keep the per-byte and per-bit loops below short.
      if (IsWholeImage(r) && r.payload.size() <= 4096 && samples.size() < 12) {
        samples.push_back(std::move(r));
      }
    }
  }
  return samples;
}

TEST(FastDecoderSafetyTest, TruncatedStreamsAreRefused) {
  const auto samples = DamageSamples();
  if (samples.empty()) GTEST_SKIP() << "shared conformance files not present";
  for (const Record& r : samples) {
    // Every strict prefix of the payload, including the empty one, must be refused.
    for (size_t keep = 0; keep < r.payload.size(); ++keep) {
      std::vector<uint8_t> cut(r.payload.begin(), r.payload.begin() + keep);
      const DecodeResult d = Decode(cut, r.header.rowBytes, r.header.dataSize);
      EXPECT_FALSE(d.ok) << "kept " << keep << " of " << r.payload.size();
    }
  }
}

class FastDecoderSafetyParts : public testing::TestWithParam<int> {};
// The cases are split into test::CaseParts instances. InPart picks the bit positions for this
// instance.
INSTANTIATE_TEST_SUITE_P(Parts, FastDecoderSafetyParts, testing::Range(0, test::CaseParts));

TEST_P(FastDecoderSafetyParts, FlippedBitsNeverCrash) {
  const auto samples = DamageSamples();
  if (samples.empty()) GTEST_SKIP() << "shared conformance files not present";
  int refused = 0;
  for (const Record& r : samples) {
    // Only the first 2048 bits of each sample are flipped.
    const size_t bitCount = std::min<size_t>(r.payload.size() * 8, 2048);
    for (size_t bit = 0; bit < bitCount; ++bit) {
      if (!test::InPart(bit, GetParam())) continue;
      std::vector<uint8_t> damaged = r.payload;
      damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      const DecodeResult d = Decode(damaged, r.header.rowBytes, r.header.dataSize);
      if (!d.ok) ++refused;
    }
  }
  // A flip may still decode to something. The test requires only that nothing crashes and that at
  // least one flip is refused.
  EXPECT_GT(refused, 0);
}

// The plane one byte shorter than coded: the symbol that crosses the new
// end, a copy or a rank, must be refused rather than written.
TEST(FastDecoderSafetyTest, CopyCutShortIsRefused) {
  const auto samples = DamageSamples();
  if (samples.empty()) GTEST_SKIP() << "shared conformance files not present";
  for (const Record& r : samples) {
    // One byte short of the record's plane size, so the last symbol crosses the end.
    EXPECT_FALSE(Decode(r.payload, r.header.rowBytes, r.header.dataSize - 1).ok);
  }
}

}  // namespace
}  // namespace kwz
