// Planes and coding helpers for the fast encoder tests: real images as the
// whole-image path sees them, residual planes as the filters make them, and
// one-call encode / decode through a bit stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace kwz::test {

struct Plane {
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t rowLen = 0;
  // Codes per value over rows 1.. (what a filter counts); used with flag 1.
  uint32_t histogram[256] = {};
};

// The pixel bytes of an image file in tests/data or the shared corpus (a
// path), with rowLen = the row size in bytes. Empty when the file is
// missing or unreadable.
Plane ImagePlane(const std::string& path);
// The first channel of an image as a plane of width bytes per row.
Plane ChannelPlane(const Plane& image, uint32_t bytesPerPixel);
// Zigzag codes of the differences to the left neighbour (column 0: to the
// byte above; the first byte passes), the shape of filter residuals.
Plane ZigzagResidual(const Plane& source);
// Plain differences modulo 256: values cluster at 0 and 255.
Plane WrappedResidual(const Plane& source);
void CountHistogram(Plane& plane);

struct Coded {
  std::vector<uint8_t> bytes;
  bool overflowed = false;
  uint32_t estimatedBits = 0;
};

// Encodes with FastEncode (flag 1 takes the plane's histogram).
Coded FastEncodePlane(const Plane& plane, int kind, int flag, bool estimateOnly = false);
// Decodes a plane of `size` bytes; false when the decoder refuses the stream
// or does not end exactly at its length.
bool FastDecodePlane(const std::vector<uint8_t>& bytes, uint32_t rowLen, int kind, int flag,
                     uint32_t size, std::vector<uint8_t>& out);

}  // namespace kwz::test
