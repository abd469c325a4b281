// The archive information of a headerless raw file: everything in the file
// that is not pixel data, with its name, time and attributes, carried as the
// payload of an attached block tagged RawArchiveInfoTag. All little-endian:
//
//   0 u16 name length, zero included     12 u32 header size H
//   2 u16 row alignment                  16 u32 trailer size T
//   4 u16 MS-DOS time, 6 u16 MS-DOS date  20 u32 reserved, 0
//   8 u32 attribute bits
//  24 the name and its zero, H header bytes, T trailer bytes, then the
//     padding bytes of every row (height * pad) when any of them is not 0
//
// The payload is rounded up to a multiple of 4 with zero bytes.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_record.h"
#include "platform/file_info.h"
#include "core/attached_block.h"

namespace kwz {

inline constexpr uint32_t RawArchiveFixedSize = 24;

// The fixed fields and the name.
struct RawArchiveFields {
  std::string name;  // without directory
  uint32_t alignment = 1;
  DosDateTime modified;
  uint32_t attributes = 0;
  uint32_t headerSize = 0;
  uint32_t trailerSize = 0;
};

// Where the variable parts lie in a payload.
struct RawArchiveLayout {
  uint64_t headerAt = 0;
  uint64_t trailerAt = 0;
  uint64_t paddingAt = 0;
  uint64_t end = 0;  // before rounding
};

RawArchiveLayout RawArchiveLayoutFor(uint64_t nameLength, uint64_t headerSize,
                                     uint64_t trailerSize, uint64_t paddingBytes);

// Bytes of row padding in a file of the image's rows at the given alignment.
uint64_t RawRowPad(uint32_t rowBytes, uint32_t alignment);

// A zeroed block with room for paddingBytes of row padding, its fixed fields
// and name filled in. Null when the payload would not fit its 32-bit size or
// the name its 16-bit length.
std::unique_ptr<AttachedBlock> NewRawArchiveBlock(const RawArchiveFields& fields,
                                                  uint64_t paddingBytes);

// A checked view of a block's payload for the decoded image it came with.
struct RawArchiveInfo {
  RawArchiveFields fields;
  const uint8_t* header = nullptr;
  const uint8_t* trailer = nullptr;
  const uint8_t* padding = nullptr;  // height * pad bytes; null: all padding is zero
  uint64_t pad = 0;                  // padding bytes after each row
};

// Reads the payload, checking every field against the payload size before
// use. False (bad data) when a part runs past the payload, the name lacks
// its terminating zero or holds an earlier one, or the alignment is 0.
bool ParseRawArchiveInfo(const AttachedBlock& block, const ImageRecord& image,
                         RawArchiveInfo& info);
// The same for an image of these rows, before it is decoded.
bool ParseRawArchiveInfo(const AttachedBlock& block, uint32_t rowBytes, uint32_t height,
                         RawArchiveInfo& info);

}  // namespace kwz
