#include <cstdio>
#include <vector>

#include "app/error_code.h"
#include "app/front_end.h"
#include "app/output_name.h"
#include "app/progress_line.h"
#include "app/restore_archived.h"
#include "image/bmp.h"
#include "image/png.h"
#include "image/png_metadata.h"
#include "image/pnm.h"
#include "image/tga.h"
#include "platform/console.h"
#include "stream/archive_file.h"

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

}  // namespace

bool Decompress(FrontEnd& fe, const std::string& path) {
  ArchiveFile archive;
  archive.Open(path, true);
  std::printf("File %16s,\r", path.c_str());
  std::fflush(stdout);
  int imageNumber = 0;
  int nameCounter = 0;
  bool allWritten = true;
  std::vector<char> pathField(path.size() + 32);
  std::snprintf(pathField.data(), pathField.size(), "File %16s,", path.c_str());
  bool damaged = false;
  bool lineEnded = false;  // the last thing printed was a report line with its newline
  for (;;) {
    std::unique_ptr<AttachedBlock> block;
    ProgressLine progress(stdout, StdoutIsTerminal(), pathField.data());
    archive.SetProgress(progress.Sink());
    std::unique_ptr<ImageRecord> image = archive.ReadImage(false, &block);
    archive.SetProgress({});
    progress.Rewind();
    if (!image && archive.fault() == RecordFault::Damaged) {
      // A damaged record whose successor is where its lengths say: report it
      // and go on, so that the images behind it are not lost with it.
      ++imageNumber;
      std::printf("\nFile %16s, number: %d: damaged, skipped\n", path.c_str(), imageNumber);
      std::fflush(stdout);
      damaged = true;
      lineEnded = true;
      continue;
    }
    if (!image) break;
    const bool archived = block && block->tag == RawArchiveInfoTag;
    ++imageNumber;
    std::printf("File %16s, image %dx%dx%d, size - %u, number: %d%s\r", path.c_str(),
                image->width(), image->height(), image->bitsPerPixel(), image->dataSize(),
                imageNumber, archived ? ", archived" : "");
    std::fflush(stdout);
    lineEnded = false;
    if (archive.fault() == RecordFault::CutShort) {
      // The image is whole, but the file ends where its checksum should be:
      // whatever followed it is lost.
      std::printf("\nFile %16s, number: %d: file cut short after it\n", path.c_str(),
                  imageNumber);
      std::fflush(stdout);
      damaged = true;
      lineEnded = true;
    }
    if (archived) {
      const RestoreResult result = RestoreArchivedFile(*image, *block, ReadKeyNoEcho);
      if (result == RestoreResult::BadData) {
        std::printf("\nFile %16s, number: %d: damaged, skipped\n", path.c_str(), imageNumber);
        std::fflush(stdout);
        damaged = true;
        lineEnded = true;
      }
      if (result == RestoreResult::Skipped) allWritten = false;
      continue;
    }
    // An image read from a PNG comes back as PNG, with its metadata, unless
    // the user chose an output type.
    const AttachedBlock* pngBlock = block && block->tag == PngMetadataTag ? block.get() : nullptr;
    const int outFileType =
        pngBlock && !fe.settings.outFileTypeChosen ? int{OutPng} : fe.settings.OutFileType;
    const OutputChoice choice = ChooseWriter(outFileType, *image);
    const std::string base = fe.settings.OutFName.empty() ? path : fe.settings.OutFName;
    const std::string outName =
        MakeUniqueName(BuildOutputName(base, choice.extension), choice.extension, nameCounter);
    const bool pack = fe.settings.NotPack == 0;
    if (choice.writer == WritePng && pngBlock) {
      std::vector<PngChunkView> chunks;
      if (!ParsePngMetadata(*pngBlock, chunks)) throw KwzError(ErrorCode::BadFile, path);
      if (!WritePngWithMetadata(*image, pngBlock, outName, pack)) {
        throw KwzError(ErrorCode::WriteError, outName);
      }
    } else if (!choice.writer(*image, outName, pack)) {
      throw KwzError(ErrorCode::WriteError, outName);
    }
  }
  if (!lineEnded) std::printf("\n");
  std::fflush(stdout);
  if (!archive.isOpen() || damaged) throw KwzError(ErrorCode::BadFile, path);
  // Skippable records of unknown content were not restored: their payload
  // lives only in this file.
  if (archive.otherBlocks() > 0) allWritten = false;
  archive.Close();
  return allWritten;
}

}  // namespace kwz
