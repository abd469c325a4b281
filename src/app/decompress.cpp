#include <cerrno>
#include <cstdio>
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
#include "image/source_metadata.h"
#include "image/pnm.h"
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
void OpenArchive(FileJob& job) {
  job.archive.emplace();
  job.archive->Open(job.path, true);
  job.archive->SetLimits(ReadLimitsOf(job.settings));
}

// Why the record just met was not decoded (RecordFault::OverLimit).
std::string OverLimitCause(const FileJob& job) {
  const ImageHeader& head = job.archive->record().view.header;
  return PixelLimitReason(head.width, head.height, ReadLimitsOf(job.settings));
}

}  // namespace

void PrepareRestore(FileJob& job) {
  job.kind = JobKind::Restore;
  // A live job reads as it restores, showing its progress.
  if (job.report.live()) return;
  OpenArchive(job);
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

bool CommitRestore(FileJob& job) {
  const Settings& settings = job.settings;
  const std::string& path = job.path;
  if (!job.archive) OpenArchive(job);
  ArchiveFile& archive = *job.archive;
  // The next record: read ahead, or read now.
  auto readNext = [&](std::unique_ptr<AttachedBlock>& block, RecordFault& fault,
                      std::string& cause, ProgressLine& progress) {
    if (!job.ahead.empty()) {
      ReadAhead next = std::move(job.ahead.front());
      job.ahead.pop_front();
      block = std::move(next.block);
      fault = next.fault;
      cause = std::move(next.cause);
      return std::move(next.image);
    }
    archive.SetProgress(progress.Sink());
    std::unique_ptr<ImageRecord> image = archive.ReadImage(&block);
    archive.SetProgress({});
    fault = archive.fault();
    if (fault == RecordFault::OverLimit) cause = OverLimitCause(job);
    return image;
  };
  JobReport& report = job.report;
  report.Print("File %16s,\r", path.c_str());
  int imageNumber = 0;
  int nameCounter = 0;
  bool allWritten = true;
  std::vector<char> pathField(path.size() + 32);
  std::snprintf(pathField.data(), pathField.size(), "File %16s,", path.c_str());
  bool damaged = false;
  bool lineEnded = false;  // the last thing printed was a report line with its newline
  for (;;) {
    std::unique_ptr<AttachedBlock> block;
    ProgressLine progress(stdout, report.showProgress(), pathField.data());
    RecordFault fault = RecordFault::None;
    std::string cause;
    std::unique_ptr<ImageRecord> image = readNext(block, fault, cause, progress);
    progress.Rewind();
    if (fault == RecordFault::OverLimit) {
      // Refused as an image file over the limit is: the run ends here.
      throw KwzError(ErrorCode::ReadError, {}, ReasonLine(path, cause));
    }
    if (!image && fault == RecordFault::Damaged) {
      // A damaged record whose successor is where its lengths say: report it
      // and go on, so that the images behind it are not lost with it.
      ++imageNumber;
      report.Print("\nFile %16s, number: %d: damaged, skipped\n", path.c_str(), imageNumber);
      damaged = true;
      lineEnded = true;
      continue;
    }
    if (!image) break;
    const bool archived = block && block->tag == RawArchiveInfoTag;
    ++imageNumber;
    report.Print("File %16s, image %dx%dx%d, size - %u, number: %d%s\r", path.c_str(),
                 image->width(), image->height(), image->bitsPerPixel(), image->dataSize(),
                 imageNumber, archived ? ", archived" : "");
    lineEnded = false;
    if (fault == RecordFault::CutShort) {
      // The image is whole, but the file ends where its checksum should be:
      // whatever followed it is lost.
      report.Print("\nFile %16s, number: %d: file cut short after it\n", path.c_str(),
                   imageNumber);
      damaged = true;
      lineEnded = true;
    }
    if (archived) {
      const RestoreResult result = RestoreArchivedFile(*image, *block, ReadKeyNoEcho);
      if (result == RestoreResult::BadData) {
        report.Print("\nFile %16s, number: %d: damaged, skipped\n", path.c_str(), imageNumber);
        damaged = true;
        lineEnded = true;
      }
      if (result == RestoreResult::Skipped) allWritten = false;
      continue;
    }
    // An image read from a PNG (or a GIF frame with a transparent index)
    // comes back as PNG, with its metadata, unless the user chose an output
    // type. Outputs other than PNG hold a PNG's tRNS only as alpha pixels.
    const AttachedBlock* metadata = block && IsSourceMetadata(*block) ? block.get() : nullptr;
    const int outFileType =
        RestoresAsPng(metadata) && !settings.outFileTypeChosen ? int{OutPng} : settings.OutFileType;
    if (metadata && !SourceMetadataIntact(*metadata)) {
      throw KwzError(ErrorCode::BadFile, path,
                     ReasonLine(path, "the metadata of image " + std::to_string(imageNumber) +
                                          " are damaged"));
    }
    if (outFileType != OutPng) {
      if (auto withAlpha = AlphaFromPngTransparency(*image, metadata)) image = std::move(withAlpha);
    }
    const OutputChoice choice = ChooseWriter(outFileType, *image);
    const std::string base = settings.OutFName.empty() ? path : settings.OutFName;
    const std::string outName =
        MakeUniqueName(BuildOutputName(base, choice.extension), choice.extension, nameCounter);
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
  if (!lineEnded) report.Print("\n");
  if (!archive.isOpen() || damaged) throw KwzError(ErrorCode::BadFile, path);
  // Skippable records of unknown content were not restored: their payload
  // lives only in this file.
  if (archive.otherBlocks() > 0) allWritten = false;
  archive.Close();
  return allWritten;
}

}  // namespace kwz
