// PNG files, through libspng. Every colour type of 8 bits or less per sample
// maps to a record without loss:
//
//   grey 8                      -> 8-bit GreyFlag record
//   grey 1, 2, 4                -> packed palette record of that depth whose
//                                  palette holds the grey levels (0 and 255 for
//                                  1 bit), since the record's own grey ramp of
//                                  those depths has other levels
//   palette 1, 2, 4, 8          -> packed palette record (blue, green, red)
//   RGB 8                       -> 24-bit record (blue, green, red)
//   RGBA 8, grey + alpha 8      -> 32-bit record (blue, green, red, alpha)
//
// 16-bit samples are refused. The ancillary chunks, a tRNS chunk among them
// (so a palette, grey or RGB image with transparency keeps its form), travel
// in an attached block (png_metadata.h) and are written back by
// WritePngWithMetadata.
#pragma once

#include <memory>
#include <string>

#include "image/image_io.h"
#include "core/attached_block.h"

namespace kwz {

// Reads a PNG file: the image with its metadata block. A damaged or
// truncated file (bad CRC, short or bad image data, missing IEND) is refused
// with the reason; so is a header that declares more pixel data than its
// image data could inflate to, or more pixels than the limit.
ReadResult ReadPngFile(const std::string& path, const ReadLimits& limits);

// The reader signature: the image alone.
std::unique_ptr<ImageRecord> ReadPng(const std::string& path);

// Writes a grey, palette, 15/16-bit (as RGB 8, with sBIT 5 5 5), 24-bit or
// 32-bit record as PNG of the matching type, with what a metadata block
// gives: a PNG's chunks in their places, in the source's colour type and
// depth where the record can take them (else without the chunks that
// describe the layout, a tRNS turned into alpha); a GIF frame's transparent
// index as tRNS; a bitmap's profile and density as iCCP and pHYs. A damaged
// block or one of another kind is an error: false. pack false leaves the
// image data uncompressed (stored deflate blocks).
bool WritePngWithMetadata(const ImageRecord& image, const AttachedBlock* metadata,
                          const std::string& path, bool pack);

// The writer signature: no metadata.
bool WritePng(const ImageRecord& image, const std::string& path, bool pack);

// The colour type and depth (IHDR's values) that WritePngWithMetadata gives
// a record read from a PNG when its block holds no header: grey for an 8-bit
// record whose palette is the grey ramp (as it will be once compressed), for
// a grey record and for grey PNG levels; else indexed at the smallest PNG
// depth that holds the record's; RGB for 24 bits; RGBA or grey + alpha for
// 32. False for depths PNG does not take.
struct PngLayout {
  uint8_t colourType = 0;
  uint8_t bitDepth = 0;
};
bool PngLayoutOf(const ImageRecord& image, PngLayout& layout);

// "libspng 0.7.3"
std::string PngLibraryVersion();

}  // namespace kwz
