// Helpers for the command-line tests.
#pragma once

#include <string>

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

// An RLE8 bitmap header declaring 65535 x 65535 pixels: the record must be
// allocated before any pixel is decoded, which fails under UnderMemoryLimit.
std::string BitmapTooLargeForMemory();

// A shell command running kwz in its box with these arguments and an
// address-space limit of about 1 GB (not for sanitizer builds).
std::string UnderMemoryLimit(const std::string& args);

}  // namespace kwz::test
