#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/error_code.h"
#include "app/file_job.h"
#include "app/front_end.h"
#include "app/output_name.h"
#include "app/progress_line.h"
#include "image/gif_reader.h"
#include "platform/console.h"
#include "platform/file_open.h"
#include "platform/page_alloc.h"
#include "container/archive_file.h"
#include "container/channel_fields.h"
#include "image/png_transparency.h"

namespace kwz {

namespace {

std::string ArchiveName(const Settings& settings, const std::string& path) {
  return BuildOutputName(settings.OutFName.empty() ? path : settings.OutFName, "kwz");
}

RecordOptions OptionsFrom(const Settings& s) {
  RecordOptions options;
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
  errno = 0;
  const uint32_t n = archive.Append(record);
  if (n == 0 && !archive.refusal().empty()) {
    throw KwzError(ErrorCode::BadFile, outName,
                   ReasonLine(outName, archive.refusal() + ", nothing appended"));
  }
  if (n == 0) throw KwzError(ErrorCode::WriteError, outName, SystemReasonLine(outName, errno));
  if (checked && !*checked) {
    throw KwzError(ErrorCode::WriteError, outName,
                   ReasonLine(outName, "the coded image does not decode to the source"));
  }
  if (checked && !archive.AppendedMatches(record)) {
    throw KwzError(ErrorCode::WriteError, outName,
                   ReasonLine(outName, "the record read back differs from the one written"));
  }
  return n;
}

// Codes an image into memory, printing its statistics line (frame 0: not a
// GIF frame). On a terminal a live job shows how far the coding has come.
CodedImage CodeImage(JobReport& report, const Settings& settings, const std::string& path,
                     std::unique_ptr<ImageRecord> image, const AttachedBlock* block, int frame,
                     ThreadPool* budget, std::function<void(ImageRecord&)> reread = {}) {
  CodedImage coded;
  coded.startLine = StartLine(path, *image, frame);
  report.Print("%s", coded.startLine.c_str());
  ProgressLine progress(stdout, report.showProgress(), coded.startLine);
  PaletteToGrey(*image);
  coded.options = OptionsFrom(settings);
  coded.options.jobs = budget;
  coded.options.reread = std::move(reread);
  std::optional<SourceCopy> source;
  if (settings.DeleteFile) source = CopySource(*image, block);
  coded.encoded.emplace(EncodeRecord(*image, block, coded.options, progress.Sink()));
  coded.options.reread = nullptr;  // the job it reads for may move on
  progress.Finish();  // the line of this image ends here
  if (source) coded.checked = GivesSource(*coded.encoded, block, *source, coded.options.maxError);
  coded.image = std::move(image);
  return coded;
}

// Appends a coded image and prints its bits per pixel, then end.
void CommitImage(FrontEnd& fe, ArchiveFile& archive, const std::string& outName,
                 const CodedImage& coded, JobReport& report, const char* end) {
  const uint32_t n = AppendRecord(archive, outName, *coded.encoded, coded.checked);
  // A storing search leaves its choice for the INI file.
  if (coded.options.templateUsage == 1) {
    fe.settings.Template = static_cast<int>(coded.options.templateValue);
  }
  if (archive.tornBytes() == 0) return PrintBitsPerPixel(report, n, *coded.image, end);
  PrintBitsPerPixel(report, n, *coded.image, "\n");
  report.Print("%s: the %llu bytes of a torn record at its end were cut off\n", outName.c_str(),
               static_cast<unsigned long long>(archive.tornBytes()));
}

// The image a compressing job read, read again into `image` (whose pixel
// memory the coding gave back) as PrepareCompress had it. A file that is no
// longer what was read ends the run with a read error.
void RereadImage(const FileJob& job, ImageRecord& image) {
  const auto changed = [&] {
    return KwzError(ErrorCode::ReadError, {},
                    ReasonLine(job.path, "changed while it was compressed"));
  };
  if (!(IdentityOf(job.path) == job.identity)) throw changed();
  uint8_t b[4];
  std::FILE* f = OpenRegularFile(job.path);
  if (!f) throw changed();
  const size_t got = std::fread(b, 1, 4, f);
  std::fclose(f);
  if (got < 4) throw changed();
  ReadResult read = ReadImageFile(job, b);
  if (!read.image) throw changed();
  PaletteToGrey(*read.image);
  std::unique_ptr<AttachedBlock> block = std::move(read.metadata);
  if (job.settings.MaxError > 0 && HasMaxErrorField(*read.image)) {
    TakePngTransparencyIntoAlpha(read.image, block);
  }
  const ImageRecord& again = *read.image;
  if (again.width() != image.width() || again.height() != image.height() ||
      again.format() != image.format() || again.dataSize() != image.dataSize() ||
      again.rowBytes() != image.rowBytes()) {
    throw changed();
  }
  // Copied a slice at a time, each slice of the fresh copy given back once
  // copied: the image is not held twice over.
  constexpr size_t Slice = size_t{8} << 20;
  for (size_t at = 0; at < image.dataSize(); at += Slice) {
    const size_t n = std::min<size_t>(Slice, image.dataSize() - at);
    std::memcpy(image.pixels() + at, again.pixels() + at, n);
    DropPages(read.image->pixels() + at, n);
  }
}

}  // namespace

void PrepareCompress(FileJob& job, std::unique_ptr<ImageRecord> image, ThreadPool* budget) {
  job.kind = JobKind::Compress;
  if (!image) throw KwzError(ErrorCode::ReadError);
  PaletteToGrey(*image);
  // Under an error bound a PNG's transparent grey level or colour would no
  // longer pick the pixels it picked: such an image is coded with its alpha,
  // as it was before tRNS travelled in the block.
  if (job.settings.MaxError > 0 && HasMaxErrorField(*image)) {
    TakePngTransparencyIntoAlpha(image, job.block);
  }
  job.coded = CodeImage(job.report, job.settings, job.path, std::move(image), job.block.get(), 0,
                        budget, [&job](ImageRecord& again) { RereadImage(job, again); });
}

void CommitCompress(FrontEnd& fe, FileJob& job) {
  const std::string outName = ArchiveName(job.settings, job.path);
  ArchiveFile archive;
  archive.Open(outName, false);
  try {
    CommitImage(fe, archive, outName, job.coded, job.report, "\n");
  } catch (...) {
    archive.Discard(outName);  // an archive this run made goes again
    throw;
  }
  archive.Close();
}

bool CompressFrames(FrontEnd& fe, FileJob& job, ThreadPool* budget) {
  const std::string& path = job.path;
  GifReader gif(path, ReadLimitsOf(job.settings));
  if (!gif.signatureOk()) throw KwzError(ErrorCode::BadFile, path, ReasonLine(path, gif.reason()));
  const std::string outName = ArchiveName(job.settings, path);
  ArchiveFile archive;
  // The archive is opened once the first frame has been read, so that a GIF
  // whose first frame cannot be read leaves none (a file cut before its
  // first frame is a read error too); a whole one without frames still gives
  // its empty archive.
  auto open = [&] {
    if (!archive.isOpen()) archive.Open(outName, false);
  };
  try {
    int frame = 0;
    while (gif.hasFrame()) {
      ReadResult read = gif.ReadNext(true);
      if (!read.image) throw KwzError(ErrorCode::ReadError, {}, ReasonLine(path, read.reason));
      // The frame's transparency, delay and disposal travel with it.
      const std::unique_ptr<AttachedBlock> block = std::move(read.metadata);
      open();
      const CodedImage coded = CodeImage(job.report, job.settings, path, std::move(read.image),
                                         block.get(), ++frame, budget);
      CommitImage(fe, archive, outName, coded, job.report, "\r");
    }
    if (frame == 0 && gif.damaged()) {
      const std::string cause = gif.reason().empty() ? "ends before its first image" : gif.reason();
      throw KwzError(ErrorCode::ReadError, {}, ReasonLine(path, cause));
    }
    open();
  } catch (...) {
    archive.Discard(outName);  // an archive this run made goes again
    throw;
  }
  archive.Close();
  job.report.Print("\n");
  return !gif.damaged();
}

}  // namespace kwz
