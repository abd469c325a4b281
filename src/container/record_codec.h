// The record codec: an image into the parts of one image record in memory
// (stored, or coded when that makes it smaller), and one record's parts back
// into the image. Touches no file.
#pragma once

#include <cstdint>
#include <memory>

#include "container/payload_coder.h"
#include "container/record_format.h"
#include "core/attached_block.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/progress.h"
#include "core/stream_state.h"
#include "image/image_record.h"

namespace kwz {

class EncodedRecord;

// Makes the record of an image, ready to be appended, so that images of a
// batch can be coded on several threads at once. May transpose the image
// and change its pixels while it works: after a stored record the image
// holds its own pixels and geometry again; after a coded one the caller only
// frees it (its pixel bytes may be zeros: see RecordOptions::reread). A filter search run with templateUsage 1 rewrites
// options.templateValue. `progress` hears how far the coding has come.
EncodedRecord EncodeRecord(ImageRecord& image, const AttachedBlock* block, RecordOptions& options,
                           const ProgressSink& progress = {});

// One image record made in memory. It points into the image it was made
// from (stored pixels, the palette) and into the attached block: both must
// outlive it unchanged.
class EncodedRecord {
 public:
  // The payload bytes (stored pixel data size or coded length).
  uint32_t payloadSize() const { return header_.dataSize; }
  // The coding state the image left behind.
  const StreamState& state() const { return state_; }
  // Its parts, as the archive will hold them.
  RecordView view() const;

 private:
  friend EncodedRecord EncodeRecord(ImageRecord&, const AttachedBlock*, RecordOptions&,
                                    const ProgressSink&);
  ImageHeader header_;
  const AttachedBlock* block_ = nullptr;
  const uint8_t* payload_ = nullptr;
  const uint8_t* palette_ = nullptr;
  size_t paletteSize_ = 0;
  std::unique_ptr<BitWriter> stream_;  // owns a coded payload
  StreamState state_;
};

// False when no decoder could make the header's image from a payload of its
// size: a depth that does not exist, transposed sub-byte pixels, a geometry
// the image record cannot take, stored pixels of another size than the
// geometry's, or a fast-coded stream too short for its pixels.
bool Decodable(const ImageHeader& header);

// The image a record gives, its attached block aside; null when it does not
// decode whole (the coded stream must end exactly at its length). The one
// decoder of records: for the archive's reader, for a record read back
// before its source is deleted, and for streams in memory. `progress` hears
// of every decoded plane; `state`, when given, receives the coding
// parameters the record carries; `jobs` are threads the decoding may add.
// With a supply, the payload's bytes are brought into its span as the
// decoder reaches them. `workspace`, when given, holds the coders' tables
// from one record to the next.
std::unique_ptr<ImageRecord> DecodeRecord(const RecordView& record,
                                          const ProgressSink& progress = {},
                                          StreamState* state = nullptr, ThreadPool* jobs = nullptr,
                                          ByteSupply* supply = nullptr,
                                          CoderWorkspace* workspace = nullptr);

}  // namespace kwz
