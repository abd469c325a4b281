#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error_code.h"
#include "app/file_job.h"
#include "app/front_end.h"
#include "app/output_name.h"
#include "app/progress_line.h"
#include "app/restore_archived.h"
#include "image/bmp.h"
#include "image/png.h"
#include "image/png_transparency.h"
#include "image/pnm.h"
#include "image/source_metadata.h"
#include "image/tga.h"
#include "platform/console.h"
#include "container/archive_file.h"

namespace kwz {

namespace {

struct OutputChoice {
  ImageWriter writer;
  const char* extension;
};

// The writer for a record under the chosen output type. The BMP writer takes
// every depth but 2, 15 and 16; the PNM writer takes grey 8-bit and 24-bit
// records. Grey records of 1 to 7 bits go to TGA: PNM has no such depths, and
// a 1-bit grey image (levels 0 and 128) would come out inverted as a bitmap.
// The PNG writer takes every depth up to 8 and 15, 16, 24 and 32 bits.
OutputChoice ChooseWriter(int outFileType, const ImageRecord& image) {
  const int b = image.bitsPerPixel();
  const OutputChoice tga{WriteTga, "tga"};
  switch (outFileType) {
    case OutTga:
      return tga;
    case OutPng:
      if (b <= 8 || b == 15 || b == 16 || b == 24 || b == 32) return {WritePng, "png"};
      return tga;
    case OutPnm:
      if (b == 2 || b == 4 || b == 15 || b == 16 || b == 32) return tga;
      if (b <= 8 && !image.isGrey()) return tga;
      if (b < 8) return tga;
      return {WritePnm, "pnm"};
    default:
      if (b == 2 || b == 15 || b == 16) return tga;
      return {WriteBmp, "bmp"};
  }
}

// Images decoded ahead of a restoring job's turn stop once they hold this
// many pixel bytes; the rest are decoded at its turn.
constexpr size_t ReadAheadBytes = size_t{64} << 20;

// Opens the archive for reading, its records held to the pixel limit.
void OpenArchive(FileJob& job, ThreadPool* budget) {
  job.archive.emplace();
  job.archive->Open(job.path, true);
  job.archive->SetLimits(ReadLimitsOf(job.settings));
  job.archive->SetJobs(budget);
}

// Why the record just met was not decoded (RecordFault::OverLimit).
std::string OverLimitCause(const FileJob& job) {
  const ImageHeader& head = job.archive->record().view.header;
  return PixelLimitReason(head.width, head.height, ReadLimitsOf(job.settings));
}

// The next record of a restoring job: read ahead, or read now (showing the
// progress of its decoding).
ReadAhead NextRecord(FileJob& job, ProgressLine& progress) {
  if (!job.ahead.empty()) {
    ReadAhead next = std::move(job.ahead.front());
    job.ahead.pop_front();
    return next;
  }
  ArchiveFile& archive = *job.archive;
  ReadAhead next;
  archive.SetProgress(progress.Sink());
  next.image = archive.ReadImage(&next.block);
  archive.SetProgress({});
  next.fault = archive.fault();
  if (next.fault == RecordFault::OverLimit) next.cause = OverLimitCause(job);
  return next;
}

const char* UpperTypeName(const char* extension) {
  static const char* const names[][2] = {
      {"bmp", "BMP"}, {"tga", "TGA"}, {"pnm", "PNM"}, {"png", "PNG"}};
  for (const auto& n : names) {
    if (std::strcmp(n[0], extension) == 0) return n[1];
  }
  return extension;
}

// What a restoring job keeps from one image to the next.
struct RestoreRun {
  int imageNumber = 0;
  int nameCounter = 0;
  bool allWritten = true;  // every image is out (none was skipped at the prompt)
  bool damaged = false;
  bool lineEnded = false;  // the last thing printed was a report line with its newline
};

// A line of its own about the current image, after its "\r" line.
void ReportImage(FileJob& job, RestoreRun& run, const char* what) {
  job.report.Print("\nFile %16s, number: %d: %s\n", job.path.c_str(), run.imageNumber, what);
  run.lineEnded = true;
}

// Writes a decoded image in the type chosen for it, under a name that is
// free; a failed write ends the run (and leaves no file).
void WriteRestoredImage(FileJob& job, RestoreRun& run, std::unique_ptr<ImageRecord> image,
                        const AttachedBlock* block) {
  const Settings& settings = job.settings;
  // An image read from a PNG (or a GIF frame with a transparent index) comes
  // back as PNG, with its metadata, unless the user chose an output type.
  // Outputs other than PNG hold a PNG's tRNS only as alpha pixels.
  const AttachedBlock* metadata = block && IsSourceMetadata(*block) ? block : nullptr;
  const int outFileType =
      RestoresAsPng(metadata) && !settings.outFileTypeChosen ? int{OutPng} : settings.OutFileType;
  if (metadata && !SourceMetadataIntact(*metadata)) {
    throw KwzError(ErrorCode::BadFile, job.path,
                   ReasonLine(job.path, "the metadata of image " +
                                            std::to_string(run.imageNumber) + " are damaged"));
  }
  if (outFileType != OutPng) {
    if (auto withAlpha = AlphaFromPngTransparency(*image, metadata)) image = std::move(withAlpha);
  }
  const OutputChoice choice = ChooseWriter(outFileType, *image);
  const char* asked = OutFileTypeName(outFileType);
  if (std::strcmp(asked, choice.extension) != 0) {
    // The type in force cannot hold this image: say which type it gets.
    std::vector<char> line(128);
    std::snprintf(line.data(), line.size(), "%s cannot hold this %d-bit%s image, written as %s",
                  UpperTypeName(asked), image->bitsPerPixel(),
                  image->hasPalette() ? " palette" : image->isGrey() ? " grey" : "",
                  UpperTypeName(choice.extension));
    ReportImage(job, run, line.data());
  }
  const std::string base = settings.OutFName.empty() ? job.path : settings.OutFName;
  const std::string outName =
      MakeUniqueName(BuildOutputName(base, choice.extension), choice.extension, run.nameCounter);
  const bool pack = settings.NotPack == 0;
  errno = 0;
  bool written;
  if (choice.writer == WritePng) {
    written = WritePngWithMetadata(*image, metadata, outName, pack);
  } else if (choice.writer == WriteBmp) {
    written = WriteBmpWithMetadata(*image, metadata, outName, pack);
  } else {
    written = choice.writer(*image, outName, pack);
  }
  if (!written) throw KwzError(ErrorCode::WriteError, outName, SystemReasonLine(outName, errno));
}

// Restores one record read whole: its statistics line, then the archived
// raw file or the image.
void RestoreRecord(FileJob& job, RestoreRun& run, ReadAhead& record) {
  const ImageRecord& image = *record.image;
  const AttachedBlock* block = record.block.get();
  const bool archived = block && block->tag == RawArchiveInfoTag;
  ++run.imageNumber;
  job.report.Print("File %16s, image %dx%dx%d, size - %u, number: %d%s\r", job.path.c_str(),
                   image.width(), image.height(), image.bitsPerPixel(), image.dataSize(),
                   run.imageNumber, archived ? ", archived" : "");
  run.lineEnded = false;
  if (!archived) return WriteRestoredImage(job, run, std::move(record.image), block);
  switch (RestoreArchivedFile(image, *block, {ReadKeyNoEcho, StdinIsTerminal()})) {
    case RestoreResult::BadData:
      ReportImage(job, run, "damaged, skipped");
      run.damaged = true;
      break;
    case RestoreResult::Skipped:
      run.allWritten = false;
      break;
    case RestoreResult::Written:
      break;
  }
}

}  // namespace

void PrepareRestore(FileJob& job, ThreadPool* budget) {
  job.kind = JobKind::Restore;
  // A live job reads as it restores, showing its progress.
  if (job.report.live()) return;
  OpenArchive(job, budget);
  size_t bytes = 0;
  while (bytes < ReadAheadBytes) {
    ReadAhead next;
    next.image = job.archive->ReadImage(&next.block);
    next.fault = job.archive->fault();
    if (next.fault == RecordFault::OverLimit) next.cause = OverLimitCause(job);
    const bool last = !next.image && next.fault != RecordFault::Damaged;
    if (next.image) bytes += size_t{next.image->dataSize()} + next.image->paletteBytes();
    job.ahead.push_back(std::move(next));
    if (last) break;
  }
}

bool CommitRestore(FileJob& job, ThreadPool* budget) {
  const std::string& path = job.path;
  if (!job.archive) OpenArchive(job, budget);
  ArchiveFile& archive = *job.archive;
  job.report.Print("File %16s,\r", path.c_str());
  std::vector<char> pathField(path.size() + 32);
  std::snprintf(pathField.data(), pathField.size(), "File %16s,", path.c_str());
  RestoreRun run;
  for (;;) {
    ProgressLine progress(stdout, job.report.showProgress(), pathField.data());
    ReadAhead record = NextRecord(job, progress);
    progress.Rewind();
    if (record.fault == RecordFault::OverLimit) {
      // Refused as an image file over the limit is: the run ends here.
      throw KwzError(ErrorCode::ReadError, {}, ReasonLine(path, record.cause));
    }
    if (record.image) {
      RestoreRecord(job, run, record);
    } else if (record.fault == RecordFault::Damaged) {
      // A damaged record whose successor is where its lengths say: report it
      // and go on, so that the images behind it are not lost with it.
      ++run.imageNumber;
      ReportImage(job, run, "damaged, skipped");
      run.damaged = true;
    } else {
      break;
    }
  }
  if (archive.isOpen() && archive.cutShort() && !run.damaged) {
    // Every image read is whole, but the file's end record is missing or
    // disagrees: whatever followed the last one is lost.
    ReportImage(job, run, "file cut short after it");
    run.damaged = true;
  }
  if (!run.lineEnded) job.report.Print("\n");
  if (!archive.isOpen() || run.damaged) throw KwzError(ErrorCode::BadFile, path);
  // Skippable records of unknown content were not restored: their payload
  // lives only in this file.
  if (archive.otherBlocks() > 0) run.allWritten = false;
  archive.Close();
  return run.allWritten;
}

}  // namespace kwz
