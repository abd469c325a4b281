// libkwz for C++: images to .kwz streams in memory and back.
//
//   kwz::ImageView view(rgb, width, height, 3);
//   std::vector<uint8_t> stream = kwz::Encode(view, {.quality = 1, .maxError = 0});
//   std::vector<kwz::Image> images = kwz::Decode(stream);
//
// A stream is what the kwz program writes into a .kwz file: Encode gives the
// same bytes as the program compressing the same pixels with the same
// settings (one image record and its checksum record), and Decode reads any
// .kwz file the program wrote. Streams may be concatenated: Decode returns
// every image of a stream in order.
//
// Errors are thrown as kwz::Error; the library never ends the process and
// never prints. Calls share no state: any number may run at once on
// different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kwz/kwz_export.h"

namespace kwz {

// 8-bit pixels to encode. channels: 1 = grey, 3 = red, green, blue,
// 4 = red, green, blue, alpha. The strides are in bytes and may be negative
// or zero; the constructor sets those of packed rows.
struct ImageView {
  ImageView() = default;
  ImageView(const uint8_t* pixelData, uint32_t imageWidth, uint32_t imageHeight,
            uint32_t imageChannels)
      : pixels(pixelData),
        width(imageWidth),
        height(imageHeight),
        channels(imageChannels),
        rowStride(static_cast<std::ptrdiff_t>(imageWidth) * imageChannels),
        pixelStride(imageChannels) {}

  const uint8_t* pixels = nullptr;   // the first sample of the top row
  uint32_t width = 0;                // 1 .. 65535
  uint32_t height = 0;               // 1 .. 65535
  uint32_t channels = 1;             // 1, 3 or 4
  std::ptrdiff_t rowStride = 0;      // from one row to the next
  std::ptrdiff_t pixelStride = 0;    // from one pixel to the next in a row
  std::ptrdiff_t channelStride = 1;  // from one sample of a pixel to the next
};

// The program's compression settings.
struct EncodeOptions {
  int quality = 1;      // the filter search's quality, 0 .. 9 (-Q)
  int maxError = 0;     // 0 lossless; 1 .. 15 bounds the error of every sample (-E)
  bool slow = false;    // the slow coder (-S): smaller, several times slower
  bool filters = true;  // the filter stage (-F- turns it off)
  int threads = 0;      // threads of this call, as -J: 0 = one per hardware thread
};

struct DecodeOptions {
  // A record of more pixels is refused with Status::TooLarge before anything
  // is allocated for it.
  uint64_t maxPixels = uint64_t{1} << 30;
};

// A decoded image: rows top to bottom without padding, samples interleaved.
//
//   record                          channels  samples
//   grey, 8 bits                    1         the grey levels
//   grey or plain index, 1-7 bits   1         the values as stored, 0 .. 2^bits - 1
//   palette, 1-8 bits               3         the palette's colours, red, green, blue
//   15/16 bits (5-5-5)              3         red, green, blue widened to 8 bits
//   24 bits                         3         red, green, blue
//   32 bits                         4         red, green, blue, fourth byte (alpha)
//   any other depth                 1-4       the pixel's bytes as stored (little-endian)
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  int bitsPerPixel = 0;  // of the record
  std::vector<uint8_t> pixels;
};

enum class Status : int {
  Ok = 0,
  InvalidArgument = 1,  // a view or option the library cannot take
  BadData = 2,          // bytes that are not a whole, undamaged .kwz stream
  TooLarge = 3,         // an image beyond DecodeOptions::maxPixels
  OutOfMemory = 4,
  Internal = 5,         // a fault of the library
};

class KWZ_API Error : public std::runtime_error {
 public:
  Error(Status code, const std::string& message);
  ~Error() override;
  Status code() const noexcept { return code_; }

 private:
  Status code_;
};

// One image record of a stream, as its header and the checksum after it
// describe it; nothing is decoded.
struct RecordInfo {
  enum class Coder { Stored, Fast, Slow };
  // How the pixels were coded: stored as they are, the whole image coded
  // once, or through the filter stage as one interleaved image or channel by
  // channel.
  enum class Path { Stored, Whole, Joint, PerChannel };
  enum class Checksum {
    Holds,      // the checksum record after it agrees
    Absent,     // none follows it (a stream written without checksums)
    Disagrees,  // the record is damaged
    CutShort,   // the stream ends right after it, though its records carry checksums
  };

  uint64_t offset = 0;  // where the record starts in the stream
  uint64_t size = 0;    // its bytes, checksum record not counted
  uint32_t width = 0;   // of the image as decoded
  uint32_t height = 0;
  int bitsPerPixel = 0;
  bool grey = false;
  bool palette = false;
  Coder coder = Coder::Stored;
  Path path = Path::Stored;
  uint64_t pixelBytes = 0;  // the image's pixel data
  uint32_t codedBytes = 0;  // the record's payload: stored pixels or the coded stream
  int maxError = 0;
  bool transposed = false;  // coded as the transposed image
  bool attachedBlock = false;
  // With attachedBlock: 0x100 RAW archive information, 0x474E5089 PNG metadata.
  uint32_t blockTag = 0;
  Checksum checksum = Checksum::Absent;
  bool damaged = false;  // its header or checksum shows damage: Decode would refuse it
};

// The .kwz stream of one image.
KWZ_API std::vector<uint8_t> Encode(const ImageView& image, const EncodeOptions& options = {});

// Every image of a stream, in order. Throws Error(BadData) unless the whole
// stream is well formed and every record decodes and agrees with its checksum.
KWZ_API std::vector<Image> Decode(std::span<const uint8_t> stream,
                                  const DecodeOptions& options = {});

// Every image record of a stream, damaged ones included (damaged = true);
// throws Error(BadData) where bytes cannot be framed as records.
KWZ_API std::vector<RecordInfo> Inspect(std::span<const uint8_t> stream);

}  // namespace kwz
