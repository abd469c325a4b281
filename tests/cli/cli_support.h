// Helpers for the command-line tests.
#pragma once

#include <string>
#include <vector>

#include "test_util.h"

namespace kwz::test {

// The pixels of an image file as netpbm decodes them, as a P6 file: BMP
// through bmptopnm, PNM through pnmtopnm, then ppmtoppm so that bitmaps,
// grey maps and pixmaps compare alike.
std::string NetpbmPixels(const std::string& path);

// True when netpbm's converters are on PATH.
bool HaveNetpbm();

// The output with the banner line removed.
std::string AfterBanner(const std::string& out);

// The cause that a run ending with message (its last line) gave on the line
// before it, "file: cause" (after a statistics line left open, if any);
// empty when there is no such line.
std::string ReasonBefore(const std::string& out, const std::string& file,
                         const std::string& message);

// The ancillary chunks of a PNG file (and a truecolour image's suggested
// PLTE), each as "place type data": place "<" before PLTE, "=" between PLTE
// and the image data, ">" after the image data; the data in hex.
std::vector<std::string> PngPlacedChunkList(const std::string& png);

// An RLE8 bitmap header declaring 65535 x 65535 pixels: the record must be
// allocated before any pixel is decoded, which fails under UnderMemoryLimit
// once the pixel limit allows it (IniAllowingLargeImages).
std::string BitmapTooLargeForMemory();

// INI text raising "MaxPixels" past that bitmap, which the default limit
// refuses at once.
std::string IniAllowingLargeImages();

// A shell command running kwz in its box with these arguments and an
// address-space limit of about 1 GB (not for sanitizer builds).
std::string UnderMemoryLimit(const std::string& args);

}  // namespace kwz::test
