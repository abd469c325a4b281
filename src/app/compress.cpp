#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/error_code.h"
#include "app/front_end.h"
#include "app/output_name.h"
#include "app/progress_line.h"
#include "image/gif_reader.h"
#include "platform/console.h"
#include "stream/archive_file.h"

namespace kwz {

namespace {

std::string ArchiveName(const FrontEnd& fe, const std::string& path) {
  return BuildOutputName(fe.settings.OutFName.empty() ? path : fe.settings.OutFName, "kwz");
}

EncodeOptions OptionsFrom(const Settings& s) {
  EncodeOptions options;
  options.pack = s.NotPack == 0;
  options.slowCoder = s.SleepyWork ? 1 : 0;
  options.useFilters = s.UseFilters;
  options.maxError = s.MaxError;
  options.fsq = s.FSQ;
  options.templateUsage = s.TemplateUsage;
  options.templateValue = static_cast<uint32_t>(s.Template);
  return options;
}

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

// Codes one record, returning the payload size; a failed write ends the run.
// Under -D the record is then read back from the archive and decoded, and a
// record that does not give the source again ends the run as a failed write,
// so that the source is never deleted without a good copy.
uint32_t WriteRecord(FrontEnd& fe, ArchiveFile& archive, const std::string& outName,
                     ImageRecord& image, const AttachedBlock* block) {
  PaletteToGrey(image);
  EncodeOptions options = OptionsFrom(fe.settings);
  const bool verify = fe.settings.DeleteFile != 0;
  SourceCopy source;
  if (verify) source = CopySource(image, block);
  const uint32_t n = archive.WriteImage(image, block, options);
  if (n == 0) throw KwzError(ErrorCode::WriteError, outName);
  // A storing search leaves its choice for the INI file.
  fe.settings.Template = static_cast<int>(options.templateValue);
  if (verify) {
    std::unique_ptr<AttachedBlock> backBlock;
    const std::unique_ptr<ImageRecord> back = archive.ReadBack(&backBlock);
    if (!back || !MatchesSource(*back, backBlock.get(), source, options.maxError)) {
      throw KwzError(ErrorCode::WriteError, outName);
    }
  }
  return n;
}

// The statistics line up to the bits per pixel (frame 0: not a GIF frame), printed.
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
  std::printf("%s", line.data());
  std::fflush(stdout);
  return line.data();
}

void PrintBitsPerPixel(uint32_t n, const ImageRecord& image, const char* end) {
  const double pixels = static_cast<double>(image.width()) * static_cast<double>(image.height());
  std::printf("%6.3f bpp%s", static_cast<double>(n) * 8 / pixels, end);
  std::fflush(stdout);
}

}  // namespace

void CompressRecord(FrontEnd& fe, const std::string& path, std::unique_ptr<ImageRecord> image,
                    const AttachedBlock* block) {
  if (!image) throw KwzError(ErrorCode::ReadError);
  ProgressLine progress(stdout, StdoutIsTerminal(), StartLine(path, *image, 0));
  const std::string outName = ArchiveName(fe, path);
  ArchiveFile archive;
  archive.Open(outName, false);
  archive.SetProgress(progress.Sink());
  const uint32_t n = WriteRecord(fe, archive, outName, *image, block);
  progress.Finish();
  PrintBitsPerPixel(n, *image, "\n");
}

bool CompressFrames(FrontEnd& fe, const std::string& path) {
  GifReader gif(path);
  if (!gif.signatureOk()) throw KwzError(ErrorCode::BadFile, path);
  const std::string outName = ArchiveName(fe, path);
  ArchiveFile archive;
  archive.Open(outName, false);
  int frame = 0;
  while (gif.hasFrame()) {
    std::unique_ptr<ImageRecord> image = gif.NextFrame();
    if (!image) throw KwzError(ErrorCode::ReadError);
    ++frame;
    ProgressLine progress(stdout, StdoutIsTerminal(), StartLine(path, *image, frame));
    archive.SetProgress(progress.Sink());
    const uint32_t n = WriteRecord(fe, archive, outName, *image, nullptr);
    archive.SetProgress({});  // the line of this frame ends here
    progress.Finish();
    PrintBitsPerPixel(n, *image, "\r");
  }
  archive.Close();
  std::printf("\n");
  return !gif.damaged();
}

}  // namespace kwz
