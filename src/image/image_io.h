// What every reader of an outside image format gives and takes, and the
// writer signature. Readers parse the whole file from memory and refuse
// anything they cannot hold without loss; they never throw for bad data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/attached_block.h"
#include "image/image_record.h"

namespace kwz {

// The largest image a reader builds unless the user allows more ("MaxPixels"):
// 2^30 pixels, 1 GiB at one byte per pixel.
inline constexpr uint64_t DefaultMaxPixels = uint64_t{1} << 30;

struct ReadLimits {
  uint64_t maxPixels = DefaultMaxPixels;
};

// One reader's answer for one file (or one GIF frame).
struct ReadResult {
  std::unique_ptr<ImageRecord> image;  // null when the file is refused
  // What the file carries beside its pixels (PNG chunks, a bitmap's colour
  // profile and density, a GIF frame's transparency and timing), or null.
  std::unique_ptr<AttachedBlock> metadata;
  // Without an image: why, as one line without the file name ("ends inside
  // the image data", "BMP compression 4 (JPEG) is not supported").
  std::string reason;
};

// A refusal with its reason.
ReadResult Refused(std::string reason);

// Reasons shared by several readers.
inline constexpr const char* EndsInsideImageData = "ends inside the image data";
inline constexpr const char* NotAnImageFile = "not an image file this program reads";

// Empty when an image of width x height pixels is within the limit, else the
// reason of its refusal, naming the limit.
std::string PixelLimitReason(uint64_t width, uint64_t height, const ReadLimits& limits);

using ImageWriter = bool (*)(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
