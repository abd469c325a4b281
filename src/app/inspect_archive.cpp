// -L and -C: every record of an archive is read and decoded as a restore
// would read it, its checksum record checked, and nothing is written. -L
// prints a line per record; both print a line per archive and end the run
// with the status a restore would (3 for a damaged record or a cut file).
#include <cstdio>
#include <string>
#include <vector>

#include "app/file_job.h"
#include "app/restore_archived.h"
#include "container/archive_file.h"
#include "container/record_format.h"
#include "core/error_code.h"
#include "image/png_metadata.h"
#include "image/raw_archive_info.h"

namespace kwz {

namespace {

// How the record is coded: "stored", or the coder and the path.
std::string CodingOf(uint8_t layout) {
  if (!(layout & Coded)) return "stored";
  std::string text = layout & SlowCoded ? "slow" : "fast";
  if (!(layout & FilterPath)) return text + ", whole image";
  text += layout & PerChannel ? ", filters per channel" : ", filters joint";
  if (layout & Transposed) text += ", transposed";
  return text;
}

// False when the attached block is one a restore would refuse.
bool BlockHolds(const ImageRecord& image, const AttachedBlock* block, std::string& archivedName) {
  if (!block) return true;
  if (block->tag == RawArchiveInfoTag) {
    const std::optional<std::string> name = ArchivedFileName(image, *block);
    if (!name) return false;
    archivedName = *name;
  } else if (block->tag == PngMetadataTag) {
    std::vector<PngChunkView> chunks;
    return ParsePngMetadata(*block, chunks);
  }
  return true;
}

}  // namespace

void PrepareInspect(FileJob& job) {
  job.kind = JobKind::Inspect;
  const std::string& path = job.path;
  const bool list = job.settings.Inspect == InspectList;
  JobReport& report = job.report;
  ArchiveFile archive;
  archive.Open(path, true);
  if (list) report.Print("File %16s:\n", path.c_str());
  int number = 0;
  int damaged = 0;
  uint64_t codedBytes = 0;
  double pixels = 0;
  auto reportDamage = [&](const char* what) {
    if (list) {
      report.Print("%6d: %s\n", number, what);
    } else {
      report.Print("File %16s, number: %d: %s\n", path.c_str(), number, what);
    }
    ++damaged;
  };
  for (;;) {
    std::unique_ptr<AttachedBlock> block;
    const std::unique_ptr<ImageRecord> image = archive.ReadImage(&block);
    const RecordFault fault = archive.fault();
    if (!image) {
      if (fault != RecordFault::Damaged) break;
      ++number;
      reportDamage("damaged");
      continue;
    }
    ++number;
    std::string archivedName;
    const bool blockHolds = BlockHolds(*image, block.get(), archivedName);
    const ImageHeader& h = archive.record().view.header;
    const double area = static_cast<double>(image->width()) * image->height();
    codedBytes += h.dataSize;
    pixels += area;
    if (list) {
      report.Print("%6d: %dx%dx%d, %s, error %d, %u bytes, %.3f bpp%s%s\n", number,
                   image->width(), image->height(), image->bitsPerPixel(),
                   CodingOf(h.layout).c_str(), archive.state().maxError, h.dataSize,
                   h.dataSize * 8.0 / area, archivedName.empty() ? "" : ", archived ",
                   archivedName.c_str());
    }
    if (!blockHolds) reportDamage("damaged");
    if (fault == RecordFault::CutShort) reportDamage("file cut short after it");
  }
  // A file that could not be framed to its end ends like a restore of it.
  const bool framed = archive.isOpen();
  archive.Close();
  if (damaged > 0 || !framed) {
    report.Print("File %16s: %d images, %d damaged%s\n", path.c_str(), number, damaged,
                 framed ? "" : ", the rest cannot be read");
    throw KwzError(ErrorCode::BadFile, path);
  }
  if (list) {
    report.Print("File %16s: %d images, %llu coded bytes, %.3f bpp\n", path.c_str(), number,
                 static_cast<unsigned long long>(codedBytes),
                 pixels > 0 ? static_cast<double>(codedBytes) * 8 / pixels : 0.0);
  } else {
    report.Print("File %16s: %d images, all intact\n", path.c_str(), number);
  }
}

}  // namespace kwz
