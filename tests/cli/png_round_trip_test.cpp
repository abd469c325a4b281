// PNG files made by pnmtopng and ImageMagick, compressed and restored by the
// program as PNG, TGA, BMP and PNM, judged by netpbm and pngcheck; damaged
// PNG files end with a read error and leave no record behind.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/cli_support.h"
#include "image/png_chunks.h"
#include "platform/byte_order.h"

namespace kwz::test {
namespace {

// Pixels as red, green, blue, alpha samples of maxval 255.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;
  bool operator==(const Rgba&) const = default;
};

// Parses a PAM (P7) as pamtopam or pngtopam -alphapam write it: depth 1 to 4
// (grey, grey + alpha, RGB, RGB + alpha), any maxval that divides 255.
Rgba ParsePam(const std::string& pam) {
  std::istringstream in(pam);
  std::string word;
  int depth = 0;
  int maxval = 0;
  Rgba out;
  in >> word;
  if (word != "P7") throw std::runtime_error("not a PAM");
  while (in >> word && word != "ENDHDR") {
    if (word == "WIDTH") in >> out.width;
    else if (word == "HEIGHT") in >> out.height;
    else if (word == "DEPTH") in >> depth;
    else if (word == "MAXVAL") in >> maxval;
    else std::getline(in, word);
  }
  in.get();
  const size_t n = size_t(out.width) * out.height;
  const size_t start = static_cast<size_t>(in.tellg());
  if (depth < 1 || depth > 4 || maxval < 1 || maxval > 255 || 255 % maxval != 0 ||
      pam.size() - start != n * depth) {
    throw std::runtime_error("unexpected PAM");
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pam.data()) + start;
  const int scale = 255 / maxval;
  out.samples.resize(4 * n);
  for (size_t i = 0; i < n; ++i, p += depth) {
    uint8_t* q = &out.samples[4 * i];
    const bool colour = depth >= 3;
    q[0] = static_cast<uint8_t>(p[0] * scale);
    q[1] = static_cast<uint8_t>(p[colour ? 1 : 0] * scale);
    q[2] = static_cast<uint8_t>(p[colour ? 2 : 0] * scale);
    q[3] = depth % 2 == 0 ? static_cast<uint8_t>(p[depth - 1] * scale) : 255;
  }
  return out;
}

// Colours as pngtopam reads them, alpha as ImageMagick reads it: pngtopam
// 11.01 leaves the tRNS colour of an RGB file opaque.
Rgba PngRgba(const std::string& path) {
  Rgba rgba = ParsePam(ToolOutput({"pngtopam", "-alphapam", path}));
  const std::string alpha = ToolOutput({"convert", path, "-alpha", "extract", "-depth", "8", "gray:-"});
  if (alpha.size() * 4 != rgba.samples.size()) throw std::runtime_error("alpha of " + path);
  for (size_t i = 0; i < alpha.size(); ++i) rgba.samples[4 * i + 3] = static_cast<uint8_t>(alpha[i]);
  return rgba;
}

std::string PamOf(const std::string& pnm) {
  const RunResult r = RunProgram({"pamtopam"}, "", pnm);
  if (r.status != 0) throw std::runtime_error("pamtopam failed");
  return r.out;
}

// A restored BMP, TGA or PNM, with the alpha of a TGA when asked for.
Rgba NetpbmRgba(const std::string& path, const std::string& alphaPath = "") {
  const std::string ext = path.substr(path.rfind('.') + 1);
  std::string pnm;
  if (ext == "bmp") {
    pnm = ToolOutput({"bmptopnm", path});
  } else if (ext == "tga") {
    pnm = alphaPath.empty() ? ToolOutput({"tgatoppm", path})
                            : ToolOutput({"tgatoppm", "-alphaout=" + alphaPath, path});
  } else {
    pnm = ToolOutput({"pnmtopnm", path});
  }
  Rgba rgba = ParsePam(PamOf(pnm));
  if (!alphaPath.empty()) {
    const Rgba alpha = ParsePam(PamOf(ReadFileBytes(alphaPath)));
    for (size_t i = 0; i < alpha.samples.size(); i += 4) rgba.samples[i + 3] = alpha.samples[i];
  }
  return rgba;
}

Rgba WithoutAlpha(Rgba image) {
  for (size_t i = 3; i < image.samples.size(); i += 4) image.samples[i] = 255;
  return image;
}

// The metadata chunks of a file as pngcheck lists them with their contents
// (offsets left out, since they move).
std::string MetadataChunks(const std::string& path) {
  const RunResult r = RunProgram({"pngcheck", "-vt", path});
  std::istringstream in(r.out);
  std::string line;
  std::string out;
  bool inKept = false;
  for (std::getline(in, line); std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("^  chunk (\\w{4}) at offset 0x[0-9a-f]+, (.*)$"))) {
      const std::string type = m[1];
      inKept = IsKeptPngChunk(reinterpret_cast<const uint8_t*>(type.data()));
      if (inKept) out += type + " " + std::string(m[2]) + "\n";
    } else if (inKept && line.rfind("    ", 0) == 0) {
      out += line + "\n";
    } else {
      inKept = false;
    }
  }
  return out;
}

bool HaveTools() {
  return HaveTool("pngtopam") && HaveTool("pamtopam") && HaveTool("tgatoppm") &&
         HaveTool("bmptopnm") && HaveTool("pngcheck") && HaveTool("convert");
}

struct PngCase {
  const char* name;
  int bits;  // depth of the record
  bool pnm;  // grey 8-bit or 24-bit: restorable as PNM too
};

const PngCase kPngCases[] = {
    {"grey1", 1, false},          {"grey1_interlaced", 1, false},
    {"grey2", 2, false},          {"grey2_interlaced", 2, false},
    {"grey4", 4, false},          {"grey4_interlaced", 4, false},
    {"grey8", 8, true},           {"grey8_interlaced", 8, true},
    {"grey8_icc_interlaced", 8, true},
    {"pal1", 1, false},           {"pal2", 2, false},
    {"pal2_interlaced", 2, false}, {"pal4", 4, false},
    {"pal4_interlaced", 4, false}, {"pal8", 8, false},
    {"pal8_im_interlaced", 4, false},  // 16 colours: kept at 4 bits
    {"rgb8", 24, true},           {"rgb8_interlaced", 24, true},
    {"rgb8_icc", 24, true},       {"rgb8_text", 24, true},
    {"rgba8", 32, false},         {"rgba8_im", 32, false},
    // tRNS travels in the block: the image keeps its palette, grey or RGB form.
    {"grey_alpha8", 32, false},   {"grey4_trns", 4, false},
    {"grey8_trns", 8, false},     {"pal4_trns", 4, false},
    {"rgb8_trns", 24, false},
};

class CliPngParts : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Parts, CliPngParts, testing::Range(0, CaseParts));

TEST_P(CliPngParts, EveryColourTypeAndDepthComesBackExactly) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm or pngcheck not installed";
  for (size_t i = 0; i < std::size(kPngCases); ++i) {
    if (!InPart(i, GetParam())) continue;
    const PngCase& c = kPngCases[i];
    SCOPED_TRACE(c.name);
    const std::string source = DataPath(std::string("png/") + c.name + ".png");
    const Rgba expected = PngRgba(source);
    KwzSandbox box;
    box.Add(source, "in.png");
    RunResult r = box.Run({"in.png"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("image " + std::to_string(expected.width) + "x" +
                         std::to_string(expected.height) + "x" + std::to_string(c.bits) + ","),
              std::string::npos)
        << r.out;

    // Without an output type the image comes back as PNG, metadata included.
    r = box.Run({"-Orestored", "in.kwz"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(PngRgba(box / "restored.png"), expected);
    const RunResult check = RunProgram({"pngcheck", box / "restored.png"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(MetadataChunks(box / "restored.png"), MetadataChunks(source));
    // Every ancillary chunk byte for byte in its place; interlaced files are
    // written non-interlaced.
    const std::string restored = ReadFileBytes(box / "restored.png");
    EXPECT_EQ(PngPlacedChunkList(restored), PngPlacedChunkList(ReadFileBytes(source)));
    EXPECT_EQ(restored[28], '\0') << "interlace method";

    // TGA keeps the alpha of 32-bit records and of tRNS (as a 32-bit image);
    // BMP and PNM show the colours.
    r = box.Run({"-tga", "-Orestored", "in.kwz"});
    ASSERT_EQ(r.status, 0) << r.out;
    const bool alpha = c.bits == 32 || std::string(c.name).find("trns") != std::string::npos;
    EXPECT_EQ(NetpbmRgba(box / "restored.tga", alpha ? box / "alpha.pgm" : ""),
              alpha ? expected : WithoutAlpha(expected));
    if (c.bits != 2) {  // 2-bit records go to TGA under the BMP type
      r = box.Run({"-bmp", "-Orestored", "in.kwz"});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(NetpbmRgba(box / "restored.bmp"), WithoutAlpha(expected));
    }
    if (c.pnm) {
      r = box.Run({"-pnm", "-Orestored", "in.kwz"});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(NetpbmRgba(box / "restored.pnm"), expected);
    }
  }
}

// The kept chunks of the fixtures, so that the comparison above has
// something to compare: ICC profiles, text of three kinds, time, gamma,
// chromaticities, resolution.
TEST(CliPngTest, FixturesCarryMetadata) {
  if (!HaveTools()) GTEST_SKIP() << "pngcheck not installed";
  const std::string icc = MetadataChunks(DataPath("png/rgb8_icc.png"));
  for (const char* type : {"iCCP", "cHRM", "pHYs", "tIME", "tEXt"}) {
    EXPECT_NE(icc.find(type), std::string::npos) << type << "\n" << icc;
  }
  const std::string text = MetadataChunks(DataPath("png/rgb8_text.png"));
  for (const char* type : {"gAMA", "tIME", "zTXt", "Comment"}) {
    EXPECT_NE(text.find(type), std::string::npos) << type << "\n" << text;
  }
  EXPECT_NE(MetadataChunks(DataPath("png/grey8_icc_interlaced.png")).find("iCCP"), std::string::npos);
}

// The same pixels give the same record whether read from PNG or from PNM,
// so the archives differ by the metadata block alone.
TEST(CliPngTest, PngAndPnmOfOnePhotoCompressToTheSameSize) {
  if (!HaveTool("pnmtopng")) GTEST_SKIP() << "netpbm not installed";
  for (const char* name : {"chelsea48.ppm", "camera64.pgm"}) {
    SCOPED_TRACE(name);
    KwzSandbox box;
    box.Add(DataPath(name), "a.pnm");
    WriteFileBytes(box / "b.png", ToolOutput({"pnmtopng", box / "a.pnm"}));
    ASSERT_EQ(box.Run({"a.pnm", "b.png"}).status, 0);
    const std::string a = ReadFileBytes(box / "a.kwz");
    const std::string b = ReadFileBytes(box / "b.kwz");
    // pnmtopng writes no metadata chunk: the block is its tag, size and a
    // chunk count of 0.
    ASSERT_EQ(b.size(), a.size() + 12);
    EXPECT_EQ(b.substr(0, 15), a.substr(0, 15));
    EXPECT_EQ(static_cast<uint8_t>(b[15]), static_cast<uint8_t>(a[15]) | 0x80);
    EXPECT_EQ(b.substr(20, 12), std::string("\x89PNG\x04\0\0\0\0\0\0\0", 12));
    // Then the same payload; the checksum and end records after them (48
    // bytes) differ, since they cover the block too.
    EXPECT_EQ(b.substr(32, b.size() - 32 - 48), a.substr(20, a.size() - 20 - 48));
  }
}

// A record from a PNG follows the output type the user chose, on the command
// line or in the INI file; any record can be restored as PNG by -png.
TEST(CliPngTest, ChosenOutputTypeWins) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm not installed";
  KwzSandbox box;
  box.Add(DataPath("png/rgb8_icc.png"), "p.png");
  box.Add(DataPath("chelsea48.ppm"), "q.ppm");
  ASSERT_EQ(box.Run({"-D", "p.png", "q.ppm"}).status, 0);
  ASSERT_EQ(box.Run({"-tga", "p.kwz", "-png", "q.kwz"}).status, 0);
  EXPECT_TRUE(PathExists(box / "p.tga"));
  EXPECT_FALSE(PathExists(box / "p.png"));
  EXPECT_EQ(PngRgba(box / "q.png"), NetpbmRgba(DataPath("chelsea48.ppm")));
  EXPECT_EQ(MetadataChunks(box / "q.png"), "");
  WriteFileBytes(box.iniPath(), "[KWZ_Options]\nOutFileType = pnm\n");
  ASSERT_EQ(box.Run({"p.kwz"}).status, 0);
  EXPECT_TRUE(PathExists(box / "p.pnm"));
  EXPECT_FALSE(PathExists(box / "p.png"));
}

std::string Big32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Rewrites the CRC of the chunk whose length field is at `at`.
void FixCrc(std::string& png, size_t at) {
  const uint32_t length = Load32(reinterpret_cast<const uint8_t*>(png.data()) + at);
  const uint32_t n = __builtin_bswap32(length);
  const uint32_t crc = PngCrc(0, reinterpret_cast<const uint8_t*>(png.data()) + at + 4, n + 4);
  png.replace(at + 8 + n, 4, Big32(crc));
}

TEST(CliPngTest, DamagedFilesAreReadErrorsAndLeaveNoRecord) {
  const std::string good = ReadFileBytes(DataPath("png/rgb8.png"));
  const size_t idat = good.find("IDAT") - 4;  // the first IDAT's length field
  ASSERT_EQ(good.substr(12, 4), "IHDR");
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t size : {size_t{8}, size_t{20}, size_t{33}, idat + 40, good.size() / 2,
                      good.size() - 12, good.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(size), good.substr(0, size)});
  }
  std::string flipped = good;
  flipped[idat + 8 + 100] ^= 0x10;
  cases.push_back({"bad CRC", flipped});
  FixCrc(flipped, idat);
  cases.push_back({"flipped IDAT byte", flipped});
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{
           {65535, 65535}, {70000, 1}, {43, 0}, {0x7FFFFFFF, 0x7FFFFFFF}}) {
    std::string huge = good;
    huge.replace(16, 8, Big32(w) + Big32(h));
    FixCrc(huge, 8);
    cases.push_back({"size " + std::to_string(w) + "x" + std::to_string(h), huge});
  }
  std::string noIend = good.substr(0, good.size() - 12) + good.substr(idat, 12);
  noIend.replace(noIend.size() - 12, 4, Big32(0));
  FixCrc(noIend, noIend.size() - 12);
  cases.push_back({"empty IDAT for IEND", noIend});

  KwzSandbox box;
  box.Add(DataPath("png/rgb8.png"), "x.png");
  ASSERT_EQ(box.Run({"x.png"}).status, 0);
  const std::string archive = ReadFileBytes(box / "x.kwz");
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFileBytes(box / "x.png", bytes);
    WriteFileBytes(box / "y.png", bytes);
    const RunResult r = box.Run({"x.png", "y.png"});
    if (bytes.size() < 4) continue;
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("Read error!\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(box / "x.kwz"), archive);
    EXPECT_FALSE(PathExists(box / "y.kwz"));
  }
}

// A damaged metadata block is a damaged archive (the record's checksum
// covers it; without one, the block's own parse refuses it).
TEST(CliPngTest, DamagedMetadataBlockIsABadFile) {
  KwzSandbox box;
  box.Add(DataPath("png/rgb8_text.png"), "t.png");
  ASSERT_EQ(box.Run({"-D", "t.png"}).status, 0);
  std::string archive = ReadFileBytes(box / "t.kwz");
  ASSERT_EQ(archive.substr(20, 4), "\x89PNG");
  ASSERT_EQ(archive.substr(32, 4), "gAMA");
  archive.replace(32, 4, "IDAT");
  WriteFileBytes(box / "t.kwz", archive);
  RunResult r = box.Run({"t.kwz"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("t.kwz: bad file!\n"), std::string::npos) << r.out;
  EXPECT_FALSE(PathExists(box / "t.png"));
}

TEST(CliPngTest, SixteenBitSamplesAreRefusedWithTheReason) {
  KwzSandbox box;
  for (const char* name : {"grey16", "rgb16"}) {
    box.Add(DataPath(std::string("png/") + name + ".png"), "deep.png");
    const RunResult r = box.Run({"deep.png"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(AfterBanner(r.out),
              "deep.png: 16-bit PNG samples cannot be kept without loss\nRead error!\n");
    EXPECT_FALSE(PathExists(box / "deep.kwz"));
  }
}

}  // namespace
}  // namespace kwz::test
