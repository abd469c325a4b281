#include <cstdio>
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

// Codes one record, returning the payload size; a failed write ends the run.
uint32_t WriteRecord(FrontEnd& fe, ArchiveFile& archive, const std::string& outName,
                     ImageRecord& image, const AttachedBlock* block) {
  PaletteToGrey(image);
  EncodeOptions options = OptionsFrom(fe.settings);
  const uint32_t n = archive.WriteImage(image, block, options);
  if (n == 0) throw KwzError(ErrorCode::WriteError, outName);
  // A storing search leaves its choice for the INI file.
  fe.settings.Template = static_cast<int>(options.templateValue);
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

void CompressFrames(FrontEnd& fe, const std::string& path) {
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
}

}  // namespace kwz
