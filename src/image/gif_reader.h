// GIF files (87a and 89a), every frame an image of its own.
//
// The reader takes the whole file into memory at construction and finds the
// first frame. Each frame comes as a record of its own size with left and top
// set to its place on the logical screen and the colour table that applies to
// it (its local table, else the global one, else none: plain indices).
// Frames are not composed; a frame's graphic control extension (transparent
// index, delay, disposal) comes as its metadata block (gif_metadata.h).
//
// Between frames, the trailer, the end of the file at a block boundary or a
// byte that starts no block end the frames. A block or image descriptor cut
// short by the end of the file ends them too: the frames read so far are
// good images, and damaged() tells the caller that the file held more than
// could be read. Frame data that cannot be decoded, and frames above the
// pixel limit, make ReadNext fail with the reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/gif_metadata.h"
#include "image/image_io.h"

namespace kwz {

class GifReader {
 public:
  explicit GifReader(const std::string& path, const ReadLimits& limits = {});

  // True when the file starts with "GIF8".
  bool signatureOk() const { return signatureOk_; }
  // Without the signature: why (a file that cannot be read, or no GIF).
  const std::string& reason() const { return reason_; }
  // True when no further frame can be read.
  bool atEnd() const { return state_ != State::Frame; }
  // True when the scan for frames ended on a block cut short.
  bool damaged() const { return state_ == State::Damaged; }
  bool hasFrame() const { return !atEnd(); }
  // Decodes the next frame: packed rows of 1, 2, 4 or 8 bits, or unpacked
  // rows of 4 or 8 bits. No image, and the reason, for a damaged frame; the
  // reader is then at its end.
  ReadResult ReadNext(bool packed);
  // The image alone.
  std::unique_ptr<ImageRecord> ReadFrame(bool packed);
  // The next frame in packed layout, as the driver takes it.
  std::unique_ptr<ImageRecord> NextFrame() { return ReadFrame(true); }

 private:
  enum class State { Frame, End, Damaged };

  // Reads blocks up to the next image descriptor and its local table.
  void Scan();
  ReadResult DecodeFrame(bool packed);

  ReadLimits limits_;
  GifFrameControl control_;  // of the next frame, when hasControl_
  bool hasControl_ = false;
  std::string reason_;
  std::vector<uint8_t> file_;
  size_t pos_ = 0;
  bool signatureOk_ = false;
  State state_ = State::End;
  uint8_t screenFlags_ = 0;  // the logical screen descriptor's packed byte
  // The image descriptor of the frame that is ready.
  uint16_t left_ = 0;
  uint16_t top_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint8_t frameFlags_ = 0;
  // Colour tables, 256 entries of blue, green, red.
  uint8_t globalTable_[768] = {};
  uint8_t localTable_[768] = {};
};

}  // namespace kwz
