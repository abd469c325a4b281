// Truevision TGA images: types 1 to 3 (colour-mapped, true colour, grey) and
// their run-length forms 9 to 11.
//
// ReadTgaFile gives a packed record, or the reason for refusing the file:
// another type, depth 0 or above 32, interleaved rows, map entries other than
// 24 bits, a map with pixels deeper than 8 bits, grey deeper than 8 bits, an
// empty image or one above the pixel limit, short data, or run-length packets
// that cross a row end. Since TGA has no signature, a file whose colour map
// type is not 0 or 1 or whose image type is not one of these is "not an
// image file this program reads". Both origins and
// right-to-left rows are read. Pixels of 8 bits or less are one byte each in
// the file whatever their depth.
//
// WriteTga writes a top-left-origin file: grey 8-bit records as type 3,
// other records of 8 bits or less as type 1 with one byte per pixel (a grey
// ramp or the record palette as a 24-bit map), deeper ones as type 2. With
// pack the rows are run-length coded (type + 8) when that saves more than a
// ninth. Returns false when the file cannot be created or fully written.
#pragma once

#include "image/image_io.h"

namespace kwz {

ReadResult ReadTgaFile(const std::string& path, const ReadLimits& limits);
// The image alone, under the default limit.
std::unique_ptr<ImageRecord> ReadTga(const std::string& path);
bool WriteTga(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
