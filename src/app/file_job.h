// One input file of the argument walk as a job in two steps. Prepare does the
// expensive part without side effects (reading the file, coding its image
// into memory, or decoding the records of a .kwz file) and may run on any
// thread; Commit does everything the user sees or the file system keeps
// (messages, appending to the archive, writing restored images, prompts,
// deleting the input), always on the walking thread and in argument order.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "image/image_record.h"
#include "platform/file_search.h"
#include "container/archive_file.h"
#include "core/attached_block.h"

namespace kwz {

class ThreadPool;
struct FrontEnd;

// Text a job prints. A live report prints at once (its job's turn has come:
// every file before it is done); a kept one holds the text until GoLive.
class JobReport {
 public:
  explicit JobReport(bool live) : live_(live) {}
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints what was kept; from now on text goes out at once.
  void GoLive();
  bool live() const { return live_; }
  // Progress percentages go to a terminal, and only from a live job: the
  // lines of jobs working side by side would overwrite each other.
  bool showProgress() const;

 private:
  bool live_;
  std::string kept_;
};

// What a file is as far as a change to it can be seen, to find out whether an
// earlier file of the batch changed it after it was read.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds (status change: also renames, links)
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const std::string& path);

// What the source of a record holds, kept under -D to check the record
// against it once it is in the archive.
struct SourceCopy {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t format = 0;
  std::vector<uint8_t> pixels;  // pixel bytes, then the palette
  bool hasBlock = false;
  uint32_t blockTag = 0;
  std::vector<uint8_t> block;
};

// One result of ArchiveFile::ReadImage, read ahead of the job's turn.
struct ReadAhead {
  std::unique_ptr<ImageRecord> image;
  std::unique_ptr<AttachedBlock> block;
  RecordFault fault = RecordFault::None;
  std::string cause;  // why a record over the pixel limit was not decoded
};

enum class JobKind { Unknown, Compress, Frames, Restore, Inspect };

// One image coded in memory, its statistics line printed up to the bits per
// pixel, waiting to be appended (a file's one image, or a GIF frame).
struct CodedImage {
  std::unique_ptr<ImageRecord> image;
  std::string startLine;
  RecordOptions options;
  std::optional<EncodedRecord> encoded;
  // Under -D: whether the record decodes to what the source holds.
  std::optional<bool> checked;
};

struct FileJob {
  FileJob(const Settings& s, std::string dir, DirEntry e, bool live)
      : settings(s), prefix(std::move(dir)), entry(std::move(e)), path(prefix + entry.name),
        report(live) {}

  Settings settings;  // as the walk had them when it reached the file
  // The argument that named the file, when it named it alone (no wildcard):
  // such a file is looked up again when it is done again.
  std::string literal;
  std::string prefix;
  DirEntry entry;
  std::string path;
  JobReport report;
  bool prepared = false;
  // The file as Prepare found it before and after reading; a job whose file
  // changed meanwhile, or changed before its turn, is done again then.
  FileIdentity identity;
  bool unsettled = false;
  // An error met while preparing: raised at the job's turn, after its text.
  std::exception_ptr error;
  JobKind kind = JobKind::Unknown;

  // Compressing one record: the reader's attached block, and the image.
  std::unique_ptr<AttachedBlock> block;
  CodedImage coded;

  // Restoring: the archive opened and its first records decoded, in order.
  std::optional<ArchiveFile> archive;
  std::deque<ReadAhead> ahead;
};

// Prepare and Commit of a job; see the top of this file. Prepare never
// throws: its errors wait in job.error. Commit throws KwzError (or
// bad_alloc) to end the run.
void PrepareFile(FileJob& job, ThreadPool* budget);
void CommitFile(FrontEnd& fe, FileJob& job, ThreadPool* budget);

// Reads the job's file as the image type its first four bytes (or raw
// mode) say: PNG, BMP, Sun raster, PNM, else TGA.
ReadResult ReadImageFile(const FileJob& job, const uint8_t magic[4], ThreadPool* budget = nullptr);

// Parts of the above, by kind (compress.cpp, decompress.cpp).
void PrepareCompress(FileJob& job, std::unique_ptr<ImageRecord> image, ThreadPool* budget);
void CommitCompress(FrontEnd& fe, FileJob& job);
bool CompressFrames(FrontEnd& fe, FileJob& job, ThreadPool* budget);
void PrepareRestore(FileJob& job, ThreadPool* budget);
bool CommitRestore(FileJob& job, ThreadPool* budget);
// -L and -C (inspect_archive.cpp): the whole work, printing to the job's
// report; a damaged archive throws KwzError(BadFile) after its lines.
void PrepareInspect(FileJob& job);

}  // namespace kwz
