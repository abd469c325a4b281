// -L and -C write nothing; both print a line per archive and end the run
// with the status a restore would (3 for a damaged record or a cut file).
//
// -L lists from what the record walk reads: each record's header, attached
// block and checksum record, without decoding a payload. It finds every
// damage a restore finds but one: a coded stream damaged inside whose
// checksum record agrees (or that carries none, as files written without
// checksums) is listed as whole, where a restore or -C refuses it.
// -C decodes every record as a restore does.
#include <cstdio>
#include <optional>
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
std::string CodingOf(const RecordView& view) {
  if (!view.coded()) return "stored";
  std::string text = view.slowCoded() ? "slow" : "fast";
  if (!view.filterPath()) return text + ", whole image";
  text += view.perChannel() ? ", filters per channel" : ", filters joint";
  if (view.transposed()) text += ", transposed";
  return text;
}

// False when the attached block is one a restore would refuse.
bool BlockHolds(const ImageHeader& geometry, const AttachedBlock* block,
                std::string& archivedName) {
  if (!block) return true;
  if (block->tag == RawArchiveInfoTag) {
    const std::optional<std::string> name = ArchivedFileName(geometry, *block);
    if (!name) return false;
    archivedName = *name;
  } else if (block->tag == PngMetadataTag) {
    std::vector<PngChunkView> chunks;
    return ParsePngMetadata(*block, chunks);
  }
  return true;
}

// What one archive held, for its closing line.
struct InspectRun {
  int number = 0;
  int damaged = 0;
  uint64_t codedBytes = 0;
  double pixels = 0;
};

}  // namespace

void PrepareInspect(FileJob& job) {
  job.kind = JobKind::Inspect;
  const std::string& path = job.path;
  const bool list = job.settings.Inspect == InspectList;
  JobReport& report = job.report;
  ArchiveFile archive;
  archive.Open(path, true);
  if (list) report.Print("File %16s:\n", path.c_str());
  InspectRun run;
  auto reportDamage = [&](const char* what) {
    if (list) {
      report.Print("%6d: %s\n", run.number, what);
    } else {
      report.Print("File %16s, number: %d: %s\n", path.c_str(), run.number, what);
    }
    ++run.damaged;
  };
  for (;;) {
    std::unique_ptr<AttachedBlock> block;
    const bool read = list ? archive.ReadUndecoded(&block) : archive.ReadImage(&block) != nullptr;
    if (!read) {
      if (archive.fault() != RecordFault::Damaged) break;
      ++run.number;
      reportDamage("damaged");
      continue;
    }
    ++run.number;
    const WalkedRecord& record = archive.record();
    // A record that was read has a header a decoder takes, so its geometry exists.
    const ImageHeader geometry = RestoredGeometry(record.view.header).value_or(ImageHeader{});
    std::string archivedName;
    const bool blockHolds = BlockHolds(geometry, block.get(), archivedName);
    const double area = static_cast<double>(geometry.width) * geometry.height;
    const uint32_t coded = record.view.header.dataSize;
    run.codedBytes += coded;
    run.pixels += area;
    if (list) {
      report.Print("%6d: %dx%dx%d, %s, error %d, %u bytes, %.3f bpp%s%s\n", run.number,
                   geometry.width, geometry.height, record.view.bits(),
                   CodingOf(record.view).c_str(), record.maxError, coded,
                   area > 0 ? coded * 8.0 / area : 0.0, archivedName.empty() ? "" : ", archived ",
                   archivedName.c_str());
    }
    if (!blockHolds) reportDamage("damaged");
  }
  if (archive.isOpen() && archive.cutShort() && run.damaged == 0) {
    reportDamage("file cut short after it");
  }
  // A file that could not be framed to its end ends like a restore of it.
  const bool framed = archive.isOpen();
  archive.Close();
  if (run.damaged > 0 || !framed) {
    report.Print("File %16s: %d images, %d damaged%s\n", path.c_str(), run.number, run.damaged,
                 framed ? "" : ", the rest cannot be read");
    throw KwzError(ErrorCode::BadFile, path);
  }
  if (list) {
    report.Print("File %16s: %d images, %llu coded bytes, %.3f bpp\n", path.c_str(), run.number,
                 static_cast<unsigned long long>(run.codedBytes),
                 run.pixels > 0 ? static_cast<double>(run.codedBytes) * 8 / run.pixels : 0.0);
  } else {
    report.Print("File %16s: %d images, all intact\n", path.c_str(), run.number);
  }
}

}  // namespace kwz
