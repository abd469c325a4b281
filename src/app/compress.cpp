#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/error_code.h"
#include "app/file_job.h"
#include "app/front_end.h"
#include "app/output_name.h"
#include "app/progress_line.h"
#include "image/gif_reader.h"
#include "platform/console.h"
#include "container/archive_file.h"

namespace kwz {

namespace {

std::string ArchiveName(const Settings& settings, const std::string& path) {
  return BuildOutputName(settings.OutFName.empty() ? path : settings.OutFName, "kwz");
}

EncodeOptions OptionsFrom(const Settings& s) {
  EncodeOptions options;
  options.pack = s.NotPack == 0;
  options.slowCoder = s.SleepyWork ? 1 : 0;
  options.autoCoder = s.AutoCoder != 0;
  options.useFilters = s.UseFilters;
  options.maxError = s.MaxError;
  options.fsq = s.FSQ;
  options.templateUsage = s.TemplateUsage;
  options.templateValue = static_cast<uint32_t>(s.Template);
  return options;
}

SourceCopy CopySource(const ImageRecord& image, const AttachedBlock* block) {
  SourceCopy copy;
  copy.width = image.width();
  copy.height = image.height();
  copy.format = image.format();
  copy.pixels.assign(image.pixels(), image.pixels() + image.dataSize() + image.paletteBytes());
  if (block) {
    copy.hasBlock = true;
    copy.blockTag = block->tag;
    copy.block.assign(block->payload.data(), block->payload.data() + block->size());
  }
  return copy;
}

// True when the record read back from the archive gives the source: the
// same geometry, format, palette and attached block, and pixel bytes equal
// or, in near-lossless mode, within the bound.
bool MatchesSource(const ImageRecord& back, const AttachedBlock* block, const SourceCopy& source,
                   int bound) {
  if (back.width() != source.width || back.height() != source.height ||
      back.format() != source.format ||
      size_t{back.dataSize()} + back.paletteBytes() != source.pixels.size()) {
    return false;
  }
  if (source.hasBlock != (block != nullptr)) return false;
  if (block && (block->tag != source.blockTag || block->size() != source.block.size() ||
                std::memcmp(block->payload.data(), source.block.data(), block->size()) != 0)) {
    return false;
  }
  const uint8_t* b = back.pixels();
  const size_t pixelBytes = back.dataSize();
  for (size_t i = 0; i < source.pixels.size(); ++i) {
    const int d = std::abs(int{b[i]} - int{source.pixels[i]});
    if (d > (i < pixelBytes ? bound : 0)) return false;
  }
  return true;
}

// The statistics line up to the bits per pixel (frame 0: not a GIF frame).
std::string StartLine(const std::string& path, const ImageRecord& image, int frame) {
  std::vector<char> line(path.size() + 128);
  if (frame == 0) {
    std::snprintf(line.data(), line.size(), "File %16s, image %dx%dx%d, size - %u:", path.c_str(),
                  image.width(), image.height(), image.bitsPerPixel(), image.dataSize());
  } else {
    std::snprintf(line.data(), line.size(), "File %16s, image %dx%dx%d, size - %u, number - %d:",
                  path.c_str(), image.width(), image.height(), image.bitsPerPixel(),
                  image.dataSize(), frame);
  }
  return line.data();
}

void PrintBitsPerPixel(JobReport& report, uint32_t n, const ImageRecord& image, const char* end) {
  const double pixels = static_cast<double>(image.width()) * static_cast<double>(image.height());
  report.Print("%6.3f bpp%s", static_cast<double>(n) * 8 / pixels, end);
}

// Under -D: true when the record decodes to what its source holds.
bool GivesSource(const EncodedRecord& record, const AttachedBlock* block, const SourceCopy& source,
                 int maxError) {
  const std::unique_ptr<ImageRecord> back = DecodeRecord(record.view());
  return back && MatchesSource(*back, block, source, maxError);
}

// Appends a coded record; a failed write ends the run. Under -D (checked
// true when the record was found to decode to its source) the bytes are then
// read back from the archive and compared with the record, and a record that
// does not give the source or was not written as made ends the run as a
// failed write, so that the source is never deleted without a good copy.
uint32_t AppendRecord(ArchiveFile& archive, const std::string& outName,
                      const EncodedRecord& record, std::optional<bool> checked) {
  const uint32_t n = archive.Append(record);
  if (n == 0) throw KwzError(ErrorCode::WriteError, outName);
  if (checked && !(*checked && archive.AppendedMatches(record))) {
    throw KwzError(ErrorCode::WriteError, outName);
  }
  return n;
}

}  // namespace

void PrepareCompress(FileJob& job, std::unique_ptr<ImageRecord> image, ThreadPool* budget) {
  job.kind = JobKind::Compress;
  if (!image) throw KwzError(ErrorCode::ReadError);
  job.startLine = StartLine(job.path, *image, 0);
  // On a terminal a live job shows how far the coding has come.
  job.report.Print("%s", job.startLine.c_str());
  ProgressLine progress(stdout, job.report.showProgress(), job.startLine);
  PaletteToGrey(*image);
  job.options = OptionsFrom(job.settings);
  job.options.jobs = budget;
  std::optional<SourceCopy> source;
  if (job.settings.DeleteFile) source = CopySource(*image, job.block.get());
  job.encoded.emplace(EncodeRecord(*image, job.block.get(), job.options, progress.Sink()));
  progress.Finish();
  if (source) job.checked = GivesSource(*job.encoded, job.block.get(), *source, job.options.maxError);
  job.image = std::move(image);
}

void CommitCompress(FrontEnd& fe, FileJob& job) {
  const std::string outName = ArchiveName(job.settings, job.path);
  ArchiveFile archive;
  archive.Open(outName, false);
  const uint32_t n = AppendRecord(archive, outName, *job.encoded, job.checked);
  // A storing search leaves its choice for the INI file.
  if (job.options.templateUsage == 1) fe.settings.Template = static_cast<int>(job.options.templateValue);
  archive.Close();
  PrintBitsPerPixel(job.report, n, *job.image, "\n");
}

bool CompressFrames(FrontEnd& fe, FileJob& job, ThreadPool* budget) {
  const std::string& path = job.path;
  JobReport& report = job.report;
  GifReader gif(path);
  if (!gif.signatureOk()) throw KwzError(ErrorCode::BadFile, path);
  const std::string outName = ArchiveName(job.settings, path);
  ArchiveFile archive;
  archive.Open(outName, false);
  int frame = 0;
  while (gif.hasFrame()) {
    std::unique_ptr<ImageRecord> image = gif.NextFrame();
    if (!image) throw KwzError(ErrorCode::ReadError);
    ++frame;
    const std::string line = StartLine(path, *image, frame);
    report.Print("%s", line.c_str());
    ProgressLine progress(stdout, report.showProgress(), line);
    PaletteToGrey(*image);
    EncodeOptions options = OptionsFrom(job.settings);
    options.jobs = budget;
    std::optional<SourceCopy> source;
    if (job.settings.DeleteFile) source = CopySource(*image, nullptr);
    const EncodedRecord record = EncodeRecord(*image, nullptr, options, progress.Sink());
    progress.Finish();  // the line of this frame ends here
    std::optional<bool> checked;
    if (source) checked = GivesSource(record, nullptr, *source, options.maxError);
    const uint32_t n = AppendRecord(archive, outName, record, checked);
    if (options.templateUsage == 1) fe.settings.Template = static_cast<int>(options.templateValue);
    PrintBitsPerPixel(report, n, *image, "\r");
  }
  archive.Close();
  report.Print("\n");
  return !gif.damaged();
}

}  // namespace kwz
