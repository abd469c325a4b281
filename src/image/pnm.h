// Netpbm images.
//
// ReadPnm reads P1 to P6 with a maximum value of exactly 255, and P7 (PAM,
// through ReadPam). A '#' comment runs to the end of its line and counts as
// white space wherever white space may stand. P1/P4 give a packed 1-bit
// record with the palette 0 = white, 1 = black (plain P1 digits need no
// separators); P2/P5 an 8-bit GreyFlag record; P3/P6 a 24-bit record (blue,
// green, red). Every refusal comes with its reason: a violation, a short
// file, a size above the pixel limit, or samples the record cannot take (a
// maximum value other than 255).
//
// WritePnm writes a packed 1-bit GreyFlag record as P4, an 8-bit GreyFlag
// record as P5 and a 24-bit record as P6, pixel bytes as they are (P6 turned
// to red, green, blue); it returns false for any other record or a failed
// write. pack is ignored.
#pragma once

#include "image/image_io.h"

namespace kwz {

class ThreadPool;

// With jobs, the raw pixel bytes of a large file are read in slices by the
// free threads at once (each faulting in the pages it fills).
ReadResult ReadPnmFile(const std::string& path, const ReadLimits& limits,
                       ThreadPool* jobs = nullptr);
// The image alone, under the default limit.
std::unique_ptr<ImageRecord> ReadPnm(const std::string& path);
bool WritePnm(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
