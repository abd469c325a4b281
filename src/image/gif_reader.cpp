#include "image/gif_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/file_bytes.h"
#include "image/gif_blocks.h"
#include "image/gif_frame_rows.h"
#include "image/gif_lzw.h"
#include "image/gif_metadata.h"
#include "platform/byte_order.h"

namespace kwz {

namespace {

constexpr size_t StartSize = 13;       // signature, version, logical screen descriptor
constexpr size_t ScreenFlagsAt = 10;
constexpr size_t DescriptorSize = 9;   // after the 0x2C introducer
constexpr uint8_t TableFlag = 0x80;    // a colour table follows
constexpr uint8_t InterlacedFlag = 0x40;
constexpr uint8_t TableSizeBits = 0x07;
constexpr uint8_t ImageIntroducer = 0x2C;
constexpr uint8_t ExtensionIntroducer = 0x21;
constexpr uint8_t GraphicControlLabel = 0xF9;
constexpr uint8_t PlainTextLabel = 0x01;
constexpr size_t GraphicControlSize = 4;

size_t TableEntries(uint8_t flags) { return size_t{2} << (flags & TableSizeBits); }

// Reads a colour table of red, green, blue entries at pos into blue, green,
// red order. False when the file is too short.
bool ReadTable(const std::vector<uint8_t>& file, size_t& pos, size_t entries, uint8_t* table) {
  if (file.size() - pos < 3 * entries) return false;
  for (size_t i = 0; i < entries; ++i) {
    table[3 * i + 0] = file[pos + 3 * i + 2];
    table[3 * i + 1] = file[pos + 3 * i + 1];
    table[3 * i + 2] = file[pos + 3 * i + 0];
  }
  pos += 3 * entries;
  return true;
}

}  // namespace

GifReader::GifReader(const std::string& path, const ReadLimits& limits) : limits_(limits) {
  reason_ = ReadWholeFile(path, file_);
  if (!reason_.empty()) return;
  signatureOk_ = file_.size() >= 4 && std::memcmp(file_.data(), "GIF8", 4) == 0;
  if (!signatureOk_) {
    reason_ = NotAnImageFile;
    return;
  }
  if (file_.size() < StartSize) {
    state_ = State::Damaged;
    return;
  }
  screenFlags_ = file_[ScreenFlagsAt];
  pos_ = StartSize;
  if ((screenFlags_ & TableFlag) &&
      !ReadTable(file_, pos_, TableEntries(screenFlags_), globalTable_)) {
    state_ = State::Damaged;
    return;
  }
  Scan();
}

void GifReader::Scan() {
  const uint8_t* data = file_.data();
  const size_t size = file_.size();
  for (;;) {
    if (pos_ >= size) {
      state_ = State::End;
      return;
    }
    const uint8_t introducer = data[pos_++];
    if (introducer == 0x00) continue;
    if (introducer == ExtensionIntroducer) {
      // Label, then sub-blocks through the terminator: the fixed part of a
      // known extension is a sub-block too, and an unknown label is skipped
      // through all of its sub-blocks as well.
      if (pos_ >= size) break;
      const uint8_t label = data[pos_++];
      // A graphic control extension holds for the next graphic: the frame
      // (or a plain text block, which consumes it).
      if (label == GraphicControlLabel && size - pos_ > GraphicControlSize &&
          data[pos_] >= GraphicControlSize) {
        control_.fields = data[pos_ + 1];
        control_.delay = static_cast<uint16_t>(Load16(data + pos_ + 2));
        control_.transparentIndex = data[pos_ + 4];
        hasControl_ = true;
      } else if (label == PlainTextLabel) {
        hasControl_ = false;
      }
      if (!SkipSubBlocks(data, size, pos_)) break;
      continue;
    }
    if (introducer != ImageIntroducer) {
      state_ = State::End;  // the trailer, or bytes that start no block
      return;
    }
    if (size - pos_ < DescriptorSize) break;
    const uint8_t* d = data + pos_;
    left_ = Load16(d);
    top_ = Load16(d + 2);
    width_ = Load16(d + 4);
    height_ = Load16(d + 6);
    frameFlags_ = d[8];
    pos_ += DescriptorSize;
    if ((frameFlags_ & TableFlag) &&
        !ReadTable(file_, pos_, TableEntries(frameFlags_), localTable_)) {
      break;
    }
    state_ = State::Frame;
    return;
  }
  state_ = State::Damaged;  // a block cut short by the end of the file: no more frames
}

ReadResult GifReader::ReadNext(bool packed) {
  ReadResult result;
  if (state_ == State::Frame) {
    result = DecodeFrame(packed);
    if (result.image && hasControl_ && control_.saysSomething()) {
      result.metadata = BuildGifMetadata(control_);
    }
    hasControl_ = false;
  } else {
    result.reason = "holds no further frame";
  }
  if (!result.image) {
    state_ = State::End;
    return result;
  }
  Scan();
  return result;
}

std::unique_ptr<ImageRecord> GifReader::ReadFrame(bool packed) { return ReadNext(packed).image; }

ReadResult GifReader::DecodeFrame(bool packed) {
  if (width_ == 0 || height_ == 0) return Refused("GIF frame is empty (0 pixels)");
  // End codes may come before any pixel, so a few bytes can declare any
  // frame size: the limit holds it.
  if (std::string reason = PixelLimitReason(width_, height_, limits_); !reason.empty()) {
    return Refused(reason);
  }
  // The depth comes from the descriptor's size bits, or from the global
  // table's when those are 0, so that a frame with a small local table under
  // a large global one keeps the global depth. A frame that uses the global
  // table never gets fewer bits than that table needs: its indices would be
  // cut.
  const bool local = (frameFlags_ & TableFlag) != 0;
  const uint8_t tableFlags = local ? frameFlags_ : screenFlags_;
  const int descriptorBits = frameFlags_ & TableSizeBits;
  int n = 1 + (descriptorBits != 0 ? descriptorBits : (screenFlags_ & TableSizeBits));
  if (!local && (screenFlags_ & TableFlag)) n = std::max(n, 1 + (screenFlags_ & TableSizeBits));
  const int bits = n >= 5 ? 8 : !packed ? 4 : n == 3 ? 4 : n;
  const bool hasTable = local || (screenFlags_ & TableFlag);

  std::unique_ptr<ImageRecord> image = AllocImage(width_, height_, bits, hasTable, packed);
  if (!image) return Refused("GIF frame is too large");
  std::memset(image->pixels(), 0, image->dataSize());
  if (hasTable) {
    std::memcpy(image->palette(), local ? localTable_ : globalTable_, 3 * TableEntries(tableFlags));
  }

  if (pos_ >= file_.size()) return Refused(EndsInsideImageData);
  const int minCodeSize = file_[pos_++];
  if (minCodeSize < 2 || minCodeSize > 8) {
    return Refused("GIF minimum code size " + std::to_string(minCodeSize) + " is not valid");
  }
  SubBlockReader in(file_.data(), file_.size(), pos_);
  GifFrameRows rows(*image, (frameFlags_ & InterlacedFlag) != 0);
  switch (DecodeLzw(in, minCodeSize, rows)) {
    case LzwEnd::EndCode:
      in.SkipRest();
      break;
    case LzwEnd::DataEnded:
      // Data that stop without an end code are damaged unless every pixel
      // was already given.
      if (!rows.full()) return Refused(EndsInsideImageData);
      break;
    case LzwEnd::BadData:
      return Refused("GIF image data hold a code out of range");
  }
  pos_ = in.pos();
  image->setLeft(left_);
  image->setTop(top_);
  ReadResult result;
  result.image = std::move(image);
  return result;
}

}  // namespace kwz
