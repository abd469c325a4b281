/*
 * Builds byte planes for the fast coder tests from image files, from a first channel, or from
 * left/above prediction residuals, and runs FastEncode or FastDecode on a plane in one call. Each
 * builder that fills bytes ends with CountHistogram, so a plane edited afterwards needs it called
 * again before encoding.
 */
#include "fastcoder/fast_encoder_planes.h"

#include <cstring>

#include "fastcoder/fast_coder.h"
#include "image/bmp.h"
#include "image/pnm.h"

namespace kwz::test {

Plane ImagePlane(const std::string& path) {
  Plane plane;
  // Without a slash, npos + 1 wraps to 0, so the whole path becomes the name.
  plane.name = path.substr(path.find_last_of('/') + 1);
  if (path.empty()) return plane;
  const bool bmp = path.size() > 4 && path.compare(path.size() - 4, 4, ".bmp") == 0;
  const auto image = bmp ? ReadBmp(path) : ReadPnm(path);
  if (!image) return plane;
  plane.bytes.assign(image->pixels(), image->pixels() + image->dataSize());
  plane.rowLen = image->rowBytes();
  CountHistogram(plane);
  return plane;
}

Plane ChannelPlane(const Plane& image, uint32_t bytesPerPixel) {
  Plane plane;
  plane.name = image.name + "/channel";
  plane.rowLen = image.rowLen / bytesPerPixel;
  // Takes the byte at offset 0 of each pixel, which is the first channel.
  for (size_t i = 0; i < image.bytes.size(); i += bytesPerPixel) plane.bytes.push_back(image.bytes[i]);
  CountHistogram(plane);
  return plane;
}

namespace {

Plane Residual(const Plane& source, const std::string& suffix, bool zigzag) {
  Plane plane;
  plane.name = source.name + suffix;
  plane.rowLen = source.rowLen;
  plane.bytes.resize(source.bytes.size());
  const uint32_t w = source.rowLen;
  for (size_t i = 0; i < source.bytes.size(); ++i) {
    const int x = source.bytes[i];
    int pred = 0;
    if (i == 0) {
      plane.bytes[i] = static_cast<uint8_t>(x);
      continue;
    }
    // Column 0 is predicted from the byte above, and i >= w holds there because i > 0 is a
    // multiple of w; other columns use the left byte.
    pred = i % w == 0 ? source.bytes[i - w] : source.bytes[i - 1];
    // The difference wraps to a signed byte, so x = 10 and pred = 12 give d = -2.
    const int d = static_cast<int8_t>(static_cast<uint8_t>(x - pred));
    // Zigzag maps -2 to 3 and 2 to 4; the plain form keeps -2 as 254.
    plane.bytes[i] = zigzag ? static_cast<uint8_t>(d >= 0 ? 2 * d : -2 * d - 1)
                            : static_cast<uint8_t>(d);
  }
  CountHistogram(plane);
  return plane;
}

}  // namespace

Plane ZigzagResidual(const Plane& source) { return Residual(source, "/zigzag", true); }
Plane WrappedResidual(const Plane& source) { return Residual(source, "/wrapped", false); }

void CountHistogram(Plane& plane) {
  std::memset(plane.histogram, 0, sizeof plane.histogram);
  // Counting starts at rowLen, so the first row stays out of the histogram.
  for (size_t i = plane.rowLen; i < plane.bytes.size(); ++i) ++plane.histogram[plane.bytes[i]];
}

Coded FastEncodePlane(const Plane& plane, int kind, int flag, bool estimateOnly) {
  BitWriter out;
  out.BeginWrite(plane.bytes.size() + CodingSlack);
  CodeCounts counts;
  std::memcpy(counts.count, plane.histogram, sizeof plane.histogram);
  const ChannelCoding coding{kind, flag, 0, estimateOnly};
  Coded coded;
  coded.estimatedBits = FastEncode(out, coding, counts, plane.bytes.data(),
                                   static_cast<uint32_t>(plane.bytes.size()), plane.rowLen);
  const size_t length = out.FinishWrite();
  coded.bytes.assign(out.data(), out.data() + length);
  coded.overflowed = out.overflowed();
  return coded;
}

bool FastDecodePlane(const std::vector<uint8_t>& bytes, uint32_t rowLen, int kind, int flag,
                     uint32_t size, std::vector<uint8_t>& out) {
  BitReader in(bytes);
  out.assign(size, 0);
  if (!FastDecode(in, ChannelCoding{kind, flag, 0, false}, rowLen, out.data(), size)) return false;
  // The stream is accepted only if the reader consumed exactly all bytes, so trailing data fails.
  return in.readPosition() == bytes.size();
}

}  // namespace kwz::test
