// The PNG writer and reader on records of every kind the program holds, the
// metadata block, and the chunk walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "image/png.h"
#include "image/png_chunks.h"
#include "image/png_metadata.h"
#include "image/tga_gif_test_support.h"
#include "platform/byte_order.h"
#include "test_util.h"

namespace kwz {
namespace {

// The writers create new files only: a scratch name is freed before reuse.
std::string Fresh(const std::string& path) {
  std::remove(path.c_str());
  return path;
}

using test::ReadFileBytes;
using test::RecordRgb;
using test::RgbSamples;
using test::TempDir;

std::unique_ptr<ImageRecord> RandomRecord(int width, int height, int bits, bool palette,
                                          bool packed, uint32_t seed) {
  auto image = AllocImage(width, height, bits, palette, packed);
  std::mt19937 rng(seed);
  const unsigned field = bits > 4 ? 8 : !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint32_t top = bits <= 8 ? (1u << bits) - 1 : 255;
  for (uint32_t y = 0; y < image->height(); ++y) {
    uint8_t* row = image->row(y);
    std::memset(row, 0, image->rowBytes());
    for (uint32_t x = 0; x < image->width(); ++x) {
      if (bits > 8) {
        for (int k = 0; k < image->bytesPerPixel(); ++k) {
          row[x * image->bytesPerPixel() + k] = static_cast<uint8_t>(rng());
        }
        continue;
      }
      const uint32_t v = static_cast<uint32_t>(rng()) % (top + 1);
      if (field == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        const uint32_t bit = x * field;
        row[bit >> 3] |= static_cast<uint8_t>(v << (8 - field - (bit & 7)));
      }
    }
  }
  if (image->hasPalette()) {
    for (size_t i = 0; i < image->paletteBytes(); ++i) image->palette()[i] = static_cast<uint8_t>(rng());
  }
  return image;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The PNG colour type byte of a file.
int ColourType(const std::string& path) { return static_cast<uint8_t>(ReadFileBytes(path)[25]); }

struct RecordCase {
  const char* what;
  int bits;
  bool palette;
  bool packed;
  uint8_t extraFormat;  // GreyFlag or 0
  int readBits;         // depth of the record read back
  int colourType;       // of the PNG written
};

// Every record of 8 bits or less comes back with the same colours per pixel.
TEST(Png, SmallRecordsComeBackWithTheirColours) {
  TempDir dir;
  const RecordCase cases[] = {
      {"palette 1", 1, true, true, 0, 1, 3},
      {"palette 2", 2, true, true, 0, 2, 3},
      {"palette 4", 4, true, true, 0, 4, 3},
      {"palette 8", 8, true, true, 0, 8, 3},
      // A palette that fills part of its PNG depth's entries is read at the
      // depth its entries need.
      {"palette 3", 3, true, true, 0, 3, 3},
      {"palette 5", 5, true, true, 0, 5, 3},
      {"palette 4 unpacked", 4, true, false, 0, 4, 3},
      {"palette 1 unpacked", 1, true, false, 0, 1, 3},
      // The record's grey ramp of 1 and 4 bits has levels of its own (0 and
      // 128 for 1 bit), so it travels as a palette.
      {"grey 1", 1, false, true, GreyFlag, 1, 3},
      {"grey 4", 4, false, true, GreyFlag, 4, 3},
      {"grey 8", 8, false, true, GreyFlag, 8, 0},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = RandomRecord(37, 11, c.bits, c.palette, c.packed, 7);
    image->setFormat(static_cast<uint8_t>(image->format() | c.extraFormat));
    const std::string path = dir / "a.png";
    ASSERT_TRUE(WritePng(*image, Fresh(path), true));
    EXPECT_EQ(ColourType(path), c.colourType);
    ReadResult back = ReadPngFile(path, {});
    ASSERT_TRUE(back.image);
    EXPECT_EQ(back.image->bitsPerPixel(), c.readBits);
    EXPECT_EQ(RecordRgb(*back.image), RecordRgb(*image));
  }
}

// A palette that holds the levels of a grey PNG is written as grey, and a
// grey PNG of 1, 2 or 4 bits reads as that palette: the pixels stay as they are.
TEST(Png, GreyLevelPaletteTravelsAsGrey) {
  TempDir dir;
  for (int bits : {1, 2, 4}) {
    SCOPED_TRACE(bits);
    auto image = RandomRecord(29, 5, bits, true, true, 3);
    const int top = (1 << bits) - 1;
    for (int v = 0; v <= top; ++v) std::memset(image->palette() + 3 * v, v * 255 / top, 3);
    ASSERT_TRUE(WritePng(*image, Fresh(dir / "g.png"), true));
    EXPECT_EQ(ColourType(dir / "g.png"), 0);
    ReadResult back = ReadPngFile(dir / "g.png", {});
    ASSERT_TRUE(back.image);
    EXPECT_EQ(Bytes(back.image->pixels(), back.image->dataSize() + back.image->paletteBytes()),
              Bytes(image->pixels(), image->dataSize() + image->paletteBytes()));
  }
}

TEST(Png, DeepRecords) {
  TempDir dir;
  const std::string path = dir / "d.png";
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    auto image = RandomRecord(31, 9, bits, false, true, 5);
    ASSERT_TRUE(WritePng(*image, Fresh(path), true));
    EXPECT_EQ(ColourType(path), bits == 24 ? 2 : 6);
    ReadResult back = ReadPngFile(path, {});
    ASSERT_TRUE(back.image);
    EXPECT_EQ(back.image->format(), image->format());
    EXPECT_EQ(Bytes(back.image->pixels(), back.image->dataSize()),
              Bytes(image->pixels(), image->dataSize()));
  }
  // 5-5-5 pixels become RGB 8 with every 5-bit field kept in the top bits.
  for (int bits : {15, 16}) {
    SCOPED_TRACE(bits);
    auto image = RandomRecord(31, 9, bits, false, true, 6);
    ASSERT_TRUE(WritePng(*image, Fresh(path), true));
    EXPECT_NE(ReadFileBytes(path).find("sBIT\x05\x05\x05"), std::string::npos);
    ReadResult back = ReadPngFile(path, {});
    ASSERT_TRUE(back.image);
    ASSERT_EQ(back.image->bitsPerPixel(), 24);
    RgbSamples top = RecordRgb(*back.image);
    for (uint8_t& v : top.rgb) v = static_cast<uint8_t>(v >> 3);
    top.maxval = 31;
    EXPECT_EQ(top, RecordRgb(*image));
  }
  auto odd = RandomRecord(3, 3, 12, false, true, 1);
  EXPECT_FALSE(WritePng(*odd, Fresh(path), true));
}

// The fourth byte of a 32-bit record is alpha; all zero in a record that
// did not come from a PNG it is a bitmap's unused byte. Grey pixels with
// alpha are written as grey + alpha.
TEST(Png, FourthByteOfThirtyTwoBitRecords) {
  TempDir dir;
  const std::string path = dir / "f.png";
  auto image = RandomRecord(17, 6, 32, false, true, 9);
  for (uint32_t i = 3; i < image->dataSize(); i += 4) image->pixels()[i] = 0;
  ASSERT_TRUE(WritePng(*image, Fresh(path), true));
  EXPECT_EQ(ColourType(path), 2);
  ReadResult back = ReadPngFile(path, {});
  ASSERT_TRUE(back.image);
  EXPECT_EQ(back.image->bitsPerPixel(), 24);
  EXPECT_EQ(RecordRgb(*back.image), RecordRgb(*image));

  const auto empty = BuildPngMetadata({});
  ASSERT_TRUE(WritePngWithMetadata(*image, empty.get(), Fresh(path), true));
  EXPECT_EQ(ColourType(path), 6);
  back = ReadPngFile(path, {});
  ASSERT_TRUE(back.image);
  EXPECT_EQ(Bytes(back.image->pixels(), back.image->dataSize()),
            Bytes(image->pixels(), image->dataSize()));

  for (uint32_t i = 0; i < image->dataSize(); i += 4) {
    image->pixels()[i + 1] = image->pixels()[i + 2] = image->pixels()[i];
    image->pixels()[i + 3] = static_cast<uint8_t>(i);
  }
  ASSERT_TRUE(WritePng(*image, Fresh(path), true));
  EXPECT_EQ(ColourType(path), 4);
  back = ReadPngFile(path, {});
  ASSERT_TRUE(back.image);
  EXPECT_EQ(Bytes(back.image->pixels(), back.image->dataSize()),
            Bytes(image->pixels(), image->dataSize()));
}

TEST(Png, UnpackedOutputIsLargerAndTheSame) {
  TempDir dir;
  auto image = RandomRecord(64, 64, 8, false, true, 2);
  image->setFormat(8 | GreyFlag);
  for (uint32_t i = 0; i < image->dataSize(); ++i) image->pixels()[i] = static_cast<uint8_t>(i / 64);
  ASSERT_TRUE(WritePng(*image, Fresh(dir / "p.png"), true));
  ASSERT_TRUE(WritePng(*image, Fresh(dir / "n.png"), false));
  EXPECT_LT(ReadFileBytes(dir / "p.png").size() * 4, ReadFileBytes(dir / "n.png").size());
  ReadResult back = ReadPngFile(dir / "n.png", {});
  ASSERT_TRUE(back.image);
  EXPECT_EQ(Bytes(back.image->pixels(), back.image->dataSize()),
            Bytes(image->pixels(), image->dataSize()));
}

PngChunkView Chunk(const char* type, const std::string& data) {
  PngChunkView c{};
  std::memcpy(c.type, type, 4);
  c.data = reinterpret_cast<const uint8_t*>(data.data());
  c.length = static_cast<uint32_t>(data.size());
  return c;
}

// Metadata chunks go back into the file after IHDR and read back as they were.
TEST(Png, MetadataChunksTravel) {
  TempDir dir;
  const std::string text("Title\0A test", 12);
  const std::string srgb("\x00", 1);
  const std::string time("\x07\xE8\x05\x06\x07\x08\x09", 7);
  const std::string empty;
  const std::vector<PngChunkView> chunks = {Chunk("tEXt", text), Chunk("sRGB", srgb),
                                            Chunk("tIME", time), Chunk("iTXt", empty)};
  const auto block = BuildPngMetadata(chunks);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->tag, PngMetadataTag);
  EXPECT_EQ(block->size() % 4, 0u);

  auto image = RandomRecord(5, 4, 24, false, true, 4);
  ASSERT_TRUE(WritePngWithMetadata(*image, block.get(), Fresh(dir / "m.png"), true));
  const std::string file = ReadFileBytes(dir / "m.png");
  EXPECT_EQ(file.find("tEXt"), size_t{8 + 25 + 4});
  ReadResult back = ReadPngFile(dir / "m.png", {});
  ASSERT_TRUE(back.image && back.metadata);
  EXPECT_EQ(back.metadata->payload, block->payload);

  std::vector<PngChunkView> parsed;
  ASSERT_TRUE(ParsePngMetadata(*block, parsed));
  ASSERT_EQ(parsed.size(), chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(Bytes(parsed[i].type, 4), Bytes(chunks[i].type, 4));
    EXPECT_EQ(Bytes(parsed[i].data, parsed[i].length), Bytes(chunks[i].data, chunks[i].length));
  }
}

// A block from a damaged archive is refused, and nothing is written from it.
TEST(Png, DamagedMetadataBlocksAreRefused) {
  TempDir dir;
  auto image = RandomRecord(5, 4, 24, false, true, 4);
  const std::string text("k\0v", 3);
  const auto good = BuildPngMetadata({Chunk("tEXt", text)});  // 4 + 8 + 3 -> 16 bytes
  struct Damage {
    const char* what;
    void (*apply)(AttachedBlock&);
  } cases[] = {
      {"tag", [](AttachedBlock& b) { b.tag = RawArchiveInfoTag; }},
      {"count", [](AttachedBlock& b) { b.payload[0] = 2; }},
      {"huge count", [](AttachedBlock& b) { std::memset(b.payload.data(), 0xFF, 4); }},
      {"type", [](AttachedBlock& b) { std::memcpy(b.payload.data() + 4, "IDAT", 4); }},
      {"length", [](AttachedBlock& b) { b.payload[8] = 9; }},
      {"huge length", [](AttachedBlock& b) { std::memset(b.payload.data() + 8, 0xFF, 4); }},
      {"trailing bytes", [](AttachedBlock& b) { b.payload.resize(b.payload.size() + 4); }},
      {"critical chunk", [](AttachedBlock& b) { std::memcpy(b.payload.data() + 4, "TEXT", 4); }},
      {"header not first", [](AttachedBlock& b) { std::memcpy(b.payload.data() + 4, "IHDR", 4); }},
      {"empty", [](AttachedBlock& b) { b.payload.clear(); }},
  };
  std::vector<PngChunkView> parsed;
  ASSERT_TRUE(ParsePngMetadata(*good, parsed));
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    AttachedBlock block = *good;
    c.apply(block);
    EXPECT_FALSE(ParsePngMetadata(block, parsed));
    EXPECT_FALSE(WritePngWithMetadata(*image, &block, dir / "x.png", true));
    EXPECT_FALSE(test::PathExists(dir / "x.png"));
  }
}

// The chunks of a PNG file in order, as "type" or "type:data length".
std::vector<std::string> ChunkTypes(const std::string& file) {
  std::vector<std::string> out;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
    const uint32_t n = __builtin_bswap32(Load32(bytes + at));
    out.push_back(file.substr(at + 4, 4));
    at += 12 + size_t{n};
  }
  return out;
}

// A palette PNG's block: header (depth 4, palette) when asked for, sBIT
// before the palette, tRNS and bKGD after it, tEXt after the image data.
std::unique_ptr<AttachedBlock> PaletteBlock(bool header) {
  static const std::string ihdr("\0\0\0\x07\0\0\0\x05\x04\x03\0\0\0", 13);
  static const std::string sbit("\x08\x08\x08", 3), trns("\x00\x80", 2), bkgd("\x05", 1),
      text("k\0v", 3), none;
  std::vector<PngChunkView> entries = {Chunk("sBIT", sbit), Chunk("PLTE", none),
                                       Chunk("tRNS", trns), Chunk("bKGD", bkgd),
                                       Chunk("IDAT", none), Chunk("tEXt", text)};
  if (header) entries.insert(entries.begin(), Chunk("IHDR", ihdr));
  return BuildPngMetadata(entries);
}

// Restored in the source's colour type and depth, every chunk goes back in
// its place and the palette covers what the chunks refer to; in another
// form the chunks that describe the layout are dropped and tRNS becomes
// alpha.
TEST(Png, LayoutChunksHoldForTheSourceLayoutOnly) {
  TempDir dir;
  const auto block = PaletteBlock(true);
  auto same = RandomRecord(7, 5, 4, true, true, 11);
  for (uint32_t i = 0; i < same->dataSize(); ++i) same->pixels()[i] &= 0x11;  // indices 0 and 1
  ASSERT_TRUE(WritePngWithMetadata(*same, block.get(), Fresh(dir / "s.png"), true));
  const std::string file = ReadFileBytes(dir / "s.png");
  EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "sBIT", "PLTE", "tRNS", "bKGD",
                                                        "IDAT", "tEXt", "IEND"}));
  EXPECT_EQ(file[24], 4);  // depth
  const size_t plte = file.find("PLTE") - 4;
  EXPECT_GE(__builtin_bswap32(Load32(reinterpret_cast<const uint8_t*>(file.data()) + plte)), 6u * 3)
      << "PLTE holds the bKGD index 5";
  // Read again, the record's own form is the file's: no header travels.
  ReadResult back = ReadPngFile(dir / "s.png", {});
  ASSERT_TRUE(back.image && back.metadata);
  EXPECT_EQ(back.metadata->payload, PaletteBlock(false)->payload);

  // An 8-bit record cannot be a 4-bit PNG: RGBA with the alpha of tRNS.
  auto other = RandomRecord(7, 5, 8, true, true, 12);
  for (uint32_t i = 0; i < other->dataSize(); ++i) other->pixels()[i] = static_cast<uint8_t>(i % 3);
  ASSERT_TRUE(WritePngWithMetadata(*other, block.get(), Fresh(dir / "o.png"), true));
  EXPECT_EQ(ChunkTypes(ReadFileBytes(dir / "o.png")),
            (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "IEND"}));
  back = ReadPngFile(dir / "o.png", {});
  ASSERT_TRUE(back.image);
  ASSERT_EQ(back.image->bitsPerPixel(), 32);
  for (uint32_t i = 0; i < other->dataSize(); ++i) {
    const uint8_t* p = back.image->pixels() + 4 * i;
    const uint8_t v = other->pixels()[i];
    EXPECT_EQ(Bytes(p, 3), Bytes(other->palette() + 3 * v, 3));
    EXPECT_EQ(p[3], v == 0 ? 0 : v == 1 ? 0x80 : 0xFF);
  }
}

// A palette kept at a smaller depth than its file's comes back as a file of
// the source's depth (non-interlaced) that reads as the same record with the
// same block: compressing a restored file again gives the same record.
TEST(Png, SmallerPaletteDepthIsStable) {
  TempDir dir;
  const std::string source = test::DataPath("png/pal8_im_interlaced.png");
  ASSERT_EQ(ReadFileBytes(source)[24], 8);
  ReadResult first = ReadPngFile(source, {});
  ASSERT_TRUE(first.image && first.metadata);
  EXPECT_EQ(first.image->bitsPerPixel(), 4);
  ASSERT_TRUE(WritePngWithMetadata(*first.image, first.metadata.get(), Fresh(dir / "b.png"), true));
  const std::string back = ReadFileBytes(dir / "b.png");
  EXPECT_EQ(back[24], 8);   // depth
  EXPECT_EQ(back[28], 0);   // interlace method
  ReadResult second = ReadPngFile(dir / "b.png", {});
  ASSERT_TRUE(second.image && second.metadata);
  EXPECT_EQ(second.metadata->payload, first.metadata->payload);
  EXPECT_EQ(second.image->format(), first.image->format());
  EXPECT_EQ(Bytes(second.image->pixels(), second.image->dataSize() + second.image->paletteBytes()),
            Bytes(first.image->pixels(), first.image->dataSize() + first.image->paletteBytes()));
}

TEST(Png, ChunkWalk) {
  TempDir dir;
  auto image = RandomRecord(5, 4, 24, false, true, 4);
  ASSERT_TRUE(WritePng(*image, Fresh(dir / "w.png"), true));
  const std::string good = ReadFileBytes(dir / "w.png");
  const auto walk = [](const std::string& bytes) {
    PngChunkScan scan;
    return ScanPngChunks(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scan);
  };
  EXPECT_EQ(walk(good), "");
  // The CRC covers the type, so a renamed chunk needs a new one: rebuild.
  const auto renamed = [&](size_t at, const char* type) {
    std::string bytes = good;
    bytes.replace(at + 4, 4, type);
    const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
    const uint32_t crc = PngCrc(0, reinterpret_cast<const uint8_t*>(bytes.data()) + at + 4, n + 4);
    for (int i = 0; i < 4; ++i) bytes[at + 8 + n + i] = static_cast<char>(crc >> (24 - 8 * i));
    return bytes;
  };
  // Every refusal names its cause.
  EXPECT_EQ(walk(renamed(8, "IHDR")), "");
  EXPECT_EQ(walk(renamed(8, "tEXt")), "IHDR is not the first chunk");
  EXPECT_EQ(walk(renamed(8, "IH1R")), "a chunk type is not four letters (damaged file)");
  EXPECT_EQ(walk(renamed(8, "IHDX")), "IHDR is not the first chunk");
  std::string longChunk = good;
  longChunk[33] = '\x80';  // the length of the chunk after IHDR
  EXPECT_EQ(walk(longChunk).find(" has a length of 2^31 or more"), size_t{10});
  EXPECT_EQ(walk(good.substr(0, good.size() - 1)), "ends inside chunk IEND");
  EXPECT_EQ(walk(good.substr(0, good.size() - 12)), "ends before the IEND chunk");
  const size_t idat = good.find("IDAT") - 4;
  EXPECT_EQ(walk(good.substr(0, idat + 10)), "ends inside the image data");
  EXPECT_EQ(walk(good.substr(0, 30)), "ends inside chunk IHDR");
  std::string crc = good;
  crc[idat + 9] ^= 1;
  EXPECT_EQ(walk(crc), "CRC of chunk IDAT is wrong");
  std::string signature = good;
  signature[7] = 0;
  EXPECT_EQ(walk(signature), "PNG signature is damaged");
  // A palette after the image data, or in a grey image, is damage (fuzzing
  // found files libspng reads).
  const std::vector<uint8_t> palette(6, 9);
  std::vector<uint8_t> plte;
  AppendPngChunk(plte, reinterpret_cast<const uint8_t*>("PLTE"), palette.data(), 6);
  const size_t iend = good.size() - 12;
  EXPECT_EQ(walk(good.substr(0, iend) + std::string(plte.begin(), plte.end()) + good.substr(iend)),
            "PLTE chunk is misplaced or malformed (damaged file)");
}

}  // namespace
}  // namespace kwz
