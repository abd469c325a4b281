// An archive file: records read from it one by one, and records appended to
// it under a lock, all or nothing. The bytes are the record format's, the
// records are walked by RecordWalk and made and decoded by the record codec.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "container/record_codec.h"
#include "container/record_walk.h"
#include "core/attached_block.h"
#include "core/progress.h"
#include "core/stream_state.h"
#include "image/image_io.h"
#include "image/image_record.h"

namespace kwz {

// What went wrong with the record ReadImage or SkipImage just met, when the
// file stayed open.
enum class RecordFault {
  None,
  // Damaged (bad header fields, a coded stream that does not decode, a
  // checksum that disagrees) but framed: its lengths lead to the end of the
  // file or to the next record, where reading goes on. Nothing was returned.
  Damaged,
  // The record declares more pixels than the pixel limit (SetLimits): it was
  // not decoded; record() holds its head.
  OverLimit,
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

  // The next image record decoded, or null: with the file still open when no
  // record is left or the record was damaged but framed (fault() is
  // Damaged), with the file closed (isOpen() false) when the data were bad.
  // An attached block is returned through blockOut when given.
  std::unique_ptr<ImageRecord> ReadImage(std::unique_ptr<AttachedBlock>* blockOut = nullptr);
  // Reads the next image record whole and checks it as ReadImage does (its
  // header as a decoder needs it, its checksum record), without decoding
  // its payload: damage inside a coded stream whose checksum record agrees,
  // or that has none, goes unseen. record() then holds it, with its bytes.
  // False as ReadImage returns null. An attached block is returned through
  // blockOut when given.
  bool ReadUndecoded(std::unique_ptr<AttachedBlock>* blockOut = nullptr);
  // Moves past the next image record without decoding or checking its
  // payload; record() then holds its head. False as ReadImage returns null.
  // An attached block is returned through blockOut when given.
  bool SkipImage(std::unique_ptr<AttachedBlock>* blockOut = nullptr);
  // The image record the last ReadImage or SkipImage met: its header fields,
  // flags, attached block's tag and size, payload size and checksum status.
  const WalkedRecord& record() const { return walk_.record(); }
  // What the last ReadImage or SkipImage met (see RecordFault).
  RecordFault fault() const { return fault_; }
  // Skippable records met so far that are not checksum or end records.
  int32_t otherBlocks() const { return walk_.otherBlocks(); }
  // Once ReadImage has found no record left: true when the file's records
  // carry checksums but its end record is missing or disagrees.
  bool cutShort() const { return walk_.cutShort(); }

  // Codes the image (EncodeRecord) and appends it: see Append.
  uint32_t WriteImage(ImageRecord& image, const AttachedBlock* block, RecordOptions& options);
  // Appends the record, its checksum record and a new end record in place
  // of the old one, and returns the payload bytes written (the stored pixel
  // data size or the coded length), or 0 on failure, when the file is left
  // as it was (where it can be cut back). Under an exclusive lock on the
  // file, the end is found and the record goes out in one gathered write.
  // A torn record at the end (a write cut short) is cut off first and
  // tornBytes() tells how much; other damage found on the way to the end
  // refuses the append, and refusal() says what was found.
  uint32_t Append(const EncodedRecord& record);
  uint64_t tornBytes() const { return tornBytes_; }
  const std::string& refusal() const { return refusal_; }
  // True when the bytes the last Append wrote read back from the file equal
  // the record's, checksum record included.
  bool AppendedMatches(const EncodedRecord& record);

  void Close();

  // After a failed run: removes the file when this object created it and
  // everything it holds was appended through this object (no other run
  // added to it meanwhile), then closes it. Otherwise only closes it.
  void Discard(const std::string& path);

  // Told how far the coding or decoding of each image has come (see progress.h).
  void SetProgress(const ProgressSink& progress) { progress_ = progress; }
  // The largest image ReadImage decodes (MaxPixels); a larger one is met as
  // RecordFault::OverLimit before anything is allocated for it.
  void SetLimits(const ReadLimits& limits) { limits_ = limits; }
  // The coders' tables ReadImage decodes with (by default the object's own,
  // kept from one image to the next); a caller that reads many archives may
  // lend one that outlives them.
  void SetWorkspace(CoderWorkspace& workspace) { workspace_ = &workspace; }
  // Threads ReadImage's decoding may add (none by default).
  void SetJobs(ThreadPool* jobs) { jobs_ = jobs; }
  // ReadImage reads a payload of this many bytes or more from the file as
  // the decoder reaches it, after a first reading in pieces that checks the
  // record, instead of holding it whole beside the image.
  void SetStreamFrom(uint64_t payloadBytes) { streamFrom_ = payloadBytes; }
  static constexpr uint64_t DefaultStreamFrom = uint64_t{16} << 20;

  bool isOpen() const { return fd_ >= 0; }
  // Image records met in the file (read, skipped or damaged) and appended.
  int32_t imageCount() const { return walk_.images() + appended_; }
  // The coding state of the last record read or appended.
  const StreamState& state() const { return state_; }

 private:
  // Takes a walk step: true for a record; notes damage, closes the file on
  // bad data.
  bool Took(WalkStep step);
  // ReadUndecoded, leaving payloads of `leaveFrom` bytes or more in the file.
  bool ReadRecord(std::unique_ptr<AttachedBlock>* blockOut, uint64_t leaveFrom);
  // Decodes the record read last.
  std::unique_ptr<ImageRecord> Decode();
  // The attached block of the record met last, for blockOut.
  bool CopyBlock(std::unique_ptr<AttachedBlock>* blockOut);
  // Moves past every record to the end of the file, cutting off a torn
  // record there; false on damage (refusal_ says what) or a failed cut.
  bool FindEnd();

  int fd_ = -1;
  RecordWalk walk_{std::span<const uint8_t>{}};  // of the file once opened
  int32_t appended_ = 0;
  RecordFault fault_ = RecordFault::None;
  uint64_t lastRecord_ = 0;  // where the last appended record starts
  uint64_t recordEnd_ = 0;   // and where it ends (its end record follows)
  uint64_t appendEnd_ = 0;   // where the file ended after it
  uint64_t tornBytes_ = 0;
  std::string refusal_;
  bool created_ = false;     // Open made the file
  bool onlyOwn_ = false;     // and only this object has appended to it since
  StreamState state_;
  ProgressSink progress_;
  ReadLimits limits_;
  CoderWorkspace ownWorkspace_;
  CoderWorkspace* workspace_ = &ownWorkspace_;
  ThreadPool* jobs_ = nullptr;
  uint64_t streamFrom_ = DefaultStreamFrom;
};

}  // namespace kwz
