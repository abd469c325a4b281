// The .kwz container: a plain sequence of records, no file header, no trailer.
//
// Image record:
//   4   magic 0x81 0x8A '2' '0'             (format version 0x200)
//   16  image header (width, height, rowBytes, left, top, format, layout, dataSize)
//   8+L attached block (tag, L, L bytes)     only with HasAttachedBlock in layout
//   P   payload: stored pixels or a coded stream; P = the header's dataSize
//   K   palette, 3 * 2^bits bytes            only with PaletteFlag in format
//
// Skippable block record:
//   4   magic 0x81 0x90 '2' '0'
//   4   tag    4  length L    L bytes
//
// Every image record this program writes is followed by a checksum record:
// a skippable record with tag ChecksumTag and L = 4 holding the CRC-32C of
// the image record's bytes, magic to palette. Readers that do not know the
// tag skip it. A record whose checksum disagrees is damaged; in a file whose
// records carry checksums, an image record that ends the file without one
// was cut short. Other skippable records are read over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "image/image_record.h"
#include "core/bit_writer.h"
#include "core/attached_block.h"
#include "core/stream_state.h"
#include "container/payload_coder.h"
#include "container/record_format.h"

namespace kwz {

// The pieces of one image record, in file order.
struct RecordParts {
  uint8_t header[ImageHeaderSize] = {};
  const AttachedBlock* block = nullptr;
  const uint8_t* payload = nullptr;
  uint32_t payloadSize = 0;
  const uint8_t* palette = nullptr;
  size_t paletteSize = 0;
};

// One image record made in memory by ArchiveFile::Encode, ready to be
// appended. It points into the image it was made from (stored pixels, the
// palette) and into the attached block: both must outlive it unchanged.
class EncodedRecord {
 public:
  // The payload bytes (stored pixel data size or coded length).
  uint32_t payloadSize() const { return parts_.payloadSize; }
  // The coding state the image left behind.
  const StreamState& state() const { return state_; }

 private:
  friend class ArchiveFile;
  RecordParts parts_;
  std::unique_ptr<BitWriter> stream_;  // owns a coded payload
  StreamState state_;
};

// What went wrong with the record ReadImage just met, when it returned
// without closing the file.
enum class RecordFault {
  None,
  // Damaged (bad header fields, a coded stream that does not decode, a
  // checksum that disagrees) but framed: its lengths lead to the end of the
  // file or to the next record, where reading goes on. ReadImage returned null.
  Damaged,
  // The record read well, but it ends a file whose records carry checksums
  // without its own checksum record: the file was cut short after it.
  CutShort,
};

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile() { Close(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Opens for reading or appending and checks the first record. Only a
  // regular file is opened (a FIFO or a device is refused without waiting);
  // for appending a missing file is created, and a symbolic link is refused
  // rather than followed. Throws KwzError(CantOpen) when the file cannot be
  // opened and KwzError(BadFile) when its first record cannot be framed.
  void Open(const std::string& path, bool forReading);

  // Appends one image record and its checksum record and returns the payload
  // bytes written (the stored pixel data size or the coded length), or 0 on
  // failure (nothing of the record is left behind then, where the file can be
  // cut back). The record is coded first; then, under an exclusive lock on the
  // file, the end is found and the record goes out in one gathered write.
  uint32_t WriteImage(ImageRecord& image, const AttachedBlock* block, EncodeOptions& options);

  // WriteImage in two steps. Encode makes the record in memory, touching no
  // file, so that images of a batch can be coded on several threads at once;
  // Append adds it to this archive and returns its payload size, or 0 on
  // failure. The bytes are those WriteImage writes.
  static EncodedRecord Encode(ImageRecord& image, const AttachedBlock* block,
                              EncodeOptions& options, const ProgressSink& progress = {});
  uint32_t Append(const EncodedRecord& record);

  // The image the record gives when decoded, as ReadImage would give it
  // from the file (without the attached block); null when it does not
  // decode whole. Touches no file.
  static std::unique_ptr<ImageRecord> Decode(const EncodedRecord& record);
  // True when the bytes the last Append wrote read back from the file equal
  // the record's, checksum record included.
  bool AppendedMatches(const EncodedRecord& record);

  // The next image record, or null: with the file still open when no record
  // is left or the record was damaged but framed (fault() is Damaged), with
  // the file closed (isOpen() false) when the data were bad. skipOnly counts
  // the record and moves past it. An attached block is returned through
  // blockOut when given, else skipped.
  std::unique_ptr<ImageRecord> ReadImage(bool skipOnly, std::unique_ptr<AttachedBlock>* blockOut);

  // What the last ReadImage met (see RecordFault).
  RecordFault fault() const { return fault_; }
  // Skippable records met so far that are not checksum records.
  int32_t otherBlocks() const { return otherBlocks_; }

  void Close();

  // Told how far the coding of each image has come (see progress.h).
  void SetProgress(const ProgressSink& progress) { progress_ = progress; }

  bool isOpen() const { return file_ != nullptr; }
  int32_t imageCount() const { return imageCount_; }
  const StreamState& state() const { return state_; }

 private:
  bool ReadExact(void* dst, size_t n);
  // Moves forward n bytes; false when that would pass the end of the file.
  bool SkipForward(uint64_t n);
  uint64_t BytesLeft();
  // Closes the file because of bad data; every later call finds it closed.
  std::unique_ptr<ImageRecord> DropStream();
  // Codes the image into bs and fills the header and payload of parts; false
  // when coding does not pay and the image (restored) is to be stored.
  static bool EncodeCoded(ImageRecord& image, EncodeOptions& options, StreamState& state,
                          const ProgressSink& progress, BitWriter& bs, RecordParts& parts);
  // Under the lock: finds the end, writes the record and its checksum record.
  bool AppendRecord(const RecordParts& parts);
  // Moves past every record to the end of the file; false on bad data.
  bool FindEnd();
  bool ReadChecked(void* dst, size_t n, uint32_t& crc);
  enum class Trailer { Checksum, EndOfFile, Other };
  // Reads the checksum record after an image record, if one is there.
  Trailer ReadChecksumRecord(uint32_t& value);
  // False when the checksum record after the image record disagrees with crc.
  bool ChecksumHolds(uint32_t crc);

  std::FILE* file_ = nullptr;
  int32_t imageCount_ = 0;
  int32_t otherBlocks_ = 0;
  bool checksummed_ = false;  // a checksum record was met in this file
  RecordFault fault_ = RecordFault::None;
  uint64_t recordEnd_ = 0;    // where the record being read ends, once known
  uint64_t lastRecord_ = 0;   // where the last appended record starts
  uint64_t appendEnd_ = 0;    // and where it ends
  StreamState state_;
  ProgressSink progress_;
};

}  // namespace kwz
