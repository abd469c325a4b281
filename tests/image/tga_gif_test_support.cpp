/*
 * Builds comparable colour samples and hand-made input files for the TGA and GIF tests. ParsePpm
 * reads the raster of a binary PPM, NetpbmRgb passes any PNM through ppmtoppm and parses the
 * result, and RecordRgb expands an ImageRecord's pixels into the same red, green, blue form, so a
 * record and a netpbm decode compare with ==. TgaFile::Bytes writes the 18 header bytes
 * little-endian and then the caller's trailing bytes. The GIF helpers return pieces for the test
 * to concatenate: GifStart the signature, screen descriptor and global table, and GifFrame an
 * image descriptor with literal-coded data. GifFrame and GifCodes both use PackCodes for bit
 * packing and sub-blocks.
 */
#include "image/tga_gif_test_support.h"

#include <sstream>
#include <stdexcept>

#include "test_util.h"

namespace kwz::test {

RgbSamples ParsePpm(const std::string& ppm) {
  std::istringstream in(ppm);
  std::string magic;
  RgbSamples out;
  in >> magic >> out.width >> out.height >> out.maxval;
  // Consumes the single whitespace byte after maxval so tellg points at the first sample byte; a
  // maxval above 255 would mean two-byte samples, which is refused.
  in.get();
  if (!in || magic != "P6" || out.maxval > 255) throw std::runtime_error("unexpected PPM header");
  // tellg is only read after the stream check above has passed, so the offset is never the failure
  // value.
  const size_t at = static_cast<size_t>(in.tellg());
  const size_t n = 3 * static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  // The whole raster must be present, e.g. 3 * 2 * 2 = 12 bytes for a 2 x 2 image; any bytes after
  // it are ignored.
  if (ppm.size() < at + n) throw std::runtime_error("short PPM");
  out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at),
                 ppm.begin() + static_cast<std::ptrdiff_t>(at + n));
  return out;
}

RgbSamples NetpbmRgb(const std::string& pnm) {
  const RunResult r = RunProgram({"ppmtoppm"}, "", pnm);
  if (r.status != 0) throw std::runtime_error("ppmtoppm failed");
  return ParsePpm(r.out);
}

RgbSamples RecordRgb(const ImageRecord& image) {
  RgbSamples out{image.width(), image.height(), 255, {}};
  const int bits = image.bitsPerPixel();
  const bool packed = (image.layout() & PackedFlag) != 0;
  // Bits each pixel occupies in a row: 8 above 4 bits, 4 for unpacked rows and for 3-bit pixels,
  // otherwise the depth itself; packed 2-bit pixels give 2, packed 3-bit pixels give 4.
  const unsigned field = bits > 4 ? 8 : !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  // 15 and 16-bit words hold 5-bit fields, so their samples are kept unscaled against maxval 31.
  if (bits == 15 || bits == 16) out.maxval = 31;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.row(y);
    for (uint32_t x = 0; x < image.width(); ++x) {
      uint8_t r, g, b;
      if (bits <= 8) {
        const uint32_t bit = x * field;
        // Sub-byte pixels sit most significant first: for field 2 and x = 5, bit = 10, byte 1,
        // shift 8 - 2 - 2 = 4, mask 3.
        const uint32_t v = field == 8 ? row[x] : (row[bit >> 3] >> (8 - field - (bit & 7))) &
                                                     ((1u << field) - 1);
        if (image.isGrey()) {
          // Scales by the depth, not the field: 4-bit value 15 gives 15 * 16 = 240, 1-bit value 1
          // gives 128, 8-bit values stay as they are.
          r = g = b = static_cast<uint8_t>(v * (256u >> bits));
        } else if (image.hasPalette()) {
          // Palette entries are three bytes each, stored blue, green, red.
          const uint8_t* e = image.palette() + 3 * v;
          b = e[0];
          g = e[1];
          r = e[2];
        } else {
          throw std::invalid_argument("plain indices have no colours");
        }
      } else if (bits == 15 || bits == 16) {
        // Little-endian word with red in bits 10-14, green in 5-9 and blue in 0-4; bit 15 is
        // ignored.
        const uint32_t w = row[2 * x] | (row[2 * x + 1] << 8);
        r = static_cast<uint8_t>((w >> 10) & 31);
        g = static_cast<uint8_t>((w >> 5) & 31);
        b = static_cast<uint8_t>(w & 31);
      } else if (bits == 24 || bits == 32) {
        // Three or four bytes per pixel in blue, green, red order; a fourth byte is skipped.
        const uint8_t* p = row + x * static_cast<uint32_t>(bits / 8);
        b = p[0];
        g = p[1];
        r = p[2];
      } else {
        throw std::invalid_argument("no colours for this depth");
      }
      // Samples go out row by row in row(y) order, three bytes per pixel.
      out.rgb.insert(out.rgb.end(), {r, g, b});
    }
  }
  return out;
}

namespace {

// Low byte first; bits above 16 are dropped.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void AppendTable(std::string& s, const std::vector<uint8_t>& table) {
  s.append(table.begin(), table.end());
}

// The size bits for a table of n entries (n a power of two, 2 to 256).
int SizeBits(size_t n) {
  int s = 0;
  while ((size_t{2} << s) < n) ++s;
  return s;
}

// Packs codes least significant bit first into sub-blocks after the minimum
// code size byte.
std::string PackCodes(int minCodeSize, const std::vector<std::pair<uint32_t, int>>& codes) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (const auto& [code, size] : codes) {
    // count is below 8 on entry, so codes of up to 24 bits fit the 32-bit buffer.
    bits |= code << count;
    count += size;
    while (count >= 8) {
      bytes.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  // The leftover bits of the last code go out in a final byte padded with zero bits.
  if (count > 0) bytes.push_back(static_cast<char>(bits & 0xFF));
  std::string out(1, static_cast<char>(minCodeSize));
  // Each sub-block is led by its length: 300 bytes give blocks of 255 and 45. No codes at all
  // gives only the code size byte and the terminator.
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - at);
    out.push_back(static_cast<char>(n));
    out.append(bytes, at, n);
  }
  // A zero-length block ends the image data.
  out.push_back('\0');
  return out;
}

}  // namespace

std::string TgaFile::Bytes() const {
  std::string s;
  s.push_back(static_cast<char>(idLength));
  s.push_back(static_cast<char>(mapType));
  s.push_back(static_cast<char>(type));
  Put16(s, mapFirst);
  Put16(s, mapLength);
  s.push_back(static_cast<char>(mapEntryBits));
  // The x and y origin fields are always zero; rest must already hold the ID field, the colour map
  // and the pixels, in that order.
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, width);
  Put16(s, height);
  s.push_back(static_cast<char>(depth));
  s.push_back(static_cast<char>(descriptor));
  s.append(rest.begin(), rest.end());
  return s;
}

std::vector<uint8_t> GifTable(size_t entries) {
  std::vector<uint8_t> t;
  for (size_t i = 0; i < entries; ++i) {
    // Values wrap through the byte cast, e.g. entry 100 has red 300 % 256 = 44.
    t.push_back(static_cast<uint8_t>(i * 3));
    t.push_back(static_cast<uint8_t>(i * 5));
    t.push_back(static_cast<uint8_t>(255 - i));
  }
  return t;
}

std::string GifStart(uint16_t width, uint16_t height, const std::vector<uint8_t>& globalTable) {
  std::string s = "GIF89a";
  Put16(s, width);
  Put16(s, height);
  // 0x80 marks a global table, and its low bits hold the size; 4 entries give 0x81.
  const int flags = globalTable.empty() ? 0 : 0x80 | SizeBits(globalTable.size() / 3);
  s.push_back(static_cast<char>(flags));
  // Background colour index and aspect ratio bytes, both zero.
  s.push_back('\0');
  s.push_back('\0');
  AppendTable(s, globalTable);
  return s;
}

std::string GifCodes(int minCodeSize, const std::vector<std::pair<uint32_t, int>>& codes) {
  return PackCodes(minCodeSize, codes);
}

std::string GifFrame(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                     const std::vector<uint8_t>& indices, const std::vector<uint8_t>& localTable,
                     bool interlaced, int minCodeSize, bool withEnd) {
  // ',' is the image separator that starts a descriptor.
  std::string s(1, ',');
  Put16(s, left);
  Put16(s, top);
  Put16(s, width);
  Put16(s, height);
  // 0x40 is the interlace flag; the indices are still coded in the order given.
  int flags = interlaced ? 0x40 : 0;
  if (!localTable.empty()) flags |= 0x80 | SizeBits(localTable.size() / 3);
  s.push_back(static_cast<char>(flags));
  AppendTable(s, localTable);
  // Each literal after the first adds a table entry; a clear code comes
  // before the entry that would make the codes one bit longer.
  const uint32_t clear = 1u << minCodeSize;
  const int size = minCodeSize + 1;
  // minCodeSize 2 gives clear code 4, end code 5, 3-bit codes and a clear before every second
  // index, so indices {1, 2, 3} code as 4, 1, 2, 4, 3, 5.
  const uint32_t perClear = clear - 2;
  std::vector<std::pair<uint32_t, int>> codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % perClear == 0) codes.push_back({clear, size});
    codes.push_back({indices[i], size});
  }
  // Leaving out the end code yields data that simply stops after the last index.
  if (withEnd) codes.push_back({clear + 1, size});
  return s + PackCodes(minCodeSize, codes);
}

}  // namespace kwz::test
