// Helpers for the TGA and GIF tests: pixels as colour samples to compare with
// what netpbm decodes, and hand-made TGA and GIF files for inputs that no
// tool writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_record.h"

namespace kwz::test {

// Red, green, blue samples of maxval 255, or 31 for 15 and 16-bit pixels.
struct RgbSamples {
  int width = 0;
  int height = 0;
  int maxval = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const RgbSamples&) const = default;
};

// A PPM as ppmtoppm writes it (P6, any maxval up to 255).
RgbSamples ParsePpm(const std::string& ppm);
// Any PNM through ppmtoppm, so bitmaps, grey maps and pixmaps compare alike.
RgbSamples NetpbmRgb(const std::string& pnm);
// The colours of a record: palette entries, the grey ramp, 5-bit fields of
// 15 and 16-bit words, or the blue, green, red bytes of 24 and 32-bit pixels.
RgbSamples RecordRgb(const ImageRecord& image);

// A TGA file from its header fields and the bytes after the header.
struct TgaFile {
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t type = 2;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntryBits = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  std::vector<uint8_t> rest;  // ID field, colour map, pixel data

  std::string Bytes() const;
};

// Pieces of hand-made GIF files. Colour tables are given as red, green, blue
// bytes; an empty table is left out.
std::string GifStart(uint16_t width, uint16_t height, const std::vector<uint8_t>& globalTable);
// An image descriptor, its local table and its image data: indices coded as
// literal codes of a fixed size (a clear code before the table would grow),
// then the end code unless withEnd is false, in sub-blocks of at most 255
// bytes and the terminator.
std::string GifFrame(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                     const std::vector<uint8_t>& indices, const std::vector<uint8_t>& localTable,
                     bool interlaced = false, int minCodeSize = 2, bool withEnd = true);
// Image data from explicit codes of the given sizes (in bits), for streams
// the literal coder never makes: the minimum code size byte, sub-blocks, the
// terminator.
std::string GifCodes(int minCodeSize, const std::vector<std::pair<uint32_t, int>>& codes);
// A colour table of n entries, entry i = (i * 3, i * 5, 255 - i).
std::vector<uint8_t> GifTable(size_t entries);

}  // namespace kwz::test
