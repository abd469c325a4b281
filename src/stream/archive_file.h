// The .kwz container: a plain sequence of records, no file header, no trailer.
//
// Image record:
//   4   magic 0x81 0x8A '2' '0'             (format version 0x200)
//   16  image header (width, height, rowBytes, left, top, format, layout, dataSize)
//   8+L attached block (tag, L, L bytes)     only with HasAttachedBlock in layout
//   P   payload: stored pixels or a coded stream; P = the header's dataSize
//   K   palette, 3 * 2^bits bytes            only with PaletteFlag in format
//
// Skippable block record (read over, never written):
//   4   magic 0x81 0x90 '2' '0'
//   4   tag (ignored)    4  length L    L bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "image/image_record.h"
#include "stream/attached_block.h"
#include "stream/stream_state.h"

namespace kwz {

// Container flags in the layout byte of a record header.
inline constexpr uint8_t HasAttachedBlock = 0x80;
inline constexpr uint8_t Coded = 0x20;
inline constexpr uint8_t FilterPath = 0x10;
inline constexpr uint8_t PerChannel = 0x08;
inline constexpr uint8_t SlowCoded = 0x04;
inline constexpr uint8_t Transposed = 0x02;

// Room the coders get beyond the pixel data size; the last 4096 bytes of it
// are the scratch area, never stream data.
inline constexpr size_t CodingSlack = 0x20000;

// How WriteImage treats an image; filled from the settings by the front end.
struct EncodeOptions {
  bool pack = true;  // false stores every image
  int slowCoder = 0;
  int useFilters = 1;
  int maxError = 0;
  int fsq = 1;                 // filter search quality 0..9
  int templateUsage = 0;       // 0 search, 1 search and store, 2 reuse
  uint32_t templateValue = 0;  // the "Template" setting; a storing search rewrites it
};

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile() { Close(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Opens for reading ("rb") or appending ("a+b", created when missing) and
  // checks the first record. Throws KwzError(CantOpen) when the file cannot be
  // opened and KwzError(BadFile) when its first record is damaged.
  void Open(const std::string& path, bool forReading);

  // Appends one image record and returns the payload bytes written (the
  // stored pixel data size or the coded length), or 0 on failure.
  uint32_t WriteImage(ImageRecord& image, const AttachedBlock* block, EncodeOptions& options);

  // The next image record, or null: with the file still open when no record
  // is left, with the file closed (isOpen() false) when the data were bad.
  // skipOnly counts the record and moves past it. An attached block is
  // returned through blockOut when given, else skipped.
  std::unique_ptr<ImageRecord> ReadImage(bool skipOnly, std::unique_ptr<AttachedBlock>* blockOut);

  void Close();

  // Told how far the coding of each image has come (see progress.h).
  void SetProgress(const ProgressSink& progress) { progress_ = progress; }

  bool isOpen() const { return file_ != nullptr; }
  int32_t imageCount() const { return imageCount_; }
  const StreamState& state() const { return state_; }

 private:
  bool ReadExact(void* dst, size_t n);
  bool WriteExact(const void* src, size_t n);
  // Moves forward n bytes; false when that would pass the end of the file.
  bool SkipForward(uint64_t n);
  uint64_t BytesLeft();
  // Closes the file because of bad data; every later call finds it closed.
  std::unique_ptr<ImageRecord> DropStream();
  uint32_t WriteStored(ImageRecord& image, const AttachedBlock* block);
  // The coded record's payload size, 0 when a write failed, or nothing when
  // coding does not pay and the image is to be stored.
  std::optional<uint32_t> WriteCoded(ImageRecord& image, const AttachedBlock* block,
                                     EncodeOptions& options);
  bool WriteBlock(const AttachedBlock* block);

  std::FILE* file_ = nullptr;
  int32_t imageCount_ = 0;
  StreamState state_;
  ProgressSink progress_;
};

}  // namespace kwz
