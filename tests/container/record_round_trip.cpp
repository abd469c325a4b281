/*
 * Helpers for the container tests. They load images by extension through the format readers and
 * copy or crop them into freshly allocated records. CodeAndRead writes one record to an archive in
 * a temporary directory and reads it back. A whole stream is read either through ArchiveFile or
 * through a RecordWalk over memory. Both stream readers turn each record into the same text
 * through Describe, so their StreamReading results can be compared with ==.
 */
#include "container/record_round_trip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <ostream>
#include <span>

#include "core/error_code.h"
#include "image/bmp.h"
#include "image/gif_reader.h"
#include "image/pnm.h"
#include "image/ras.h"
#include "image/tga.h"
#include "test_util.h"

namespace kwz::test {

std::vector<std::unique_ptr<ImageRecord>> LoadImages(const std::string& path) {
  std::vector<std::unique_ptr<ImageRecord>> images;
  // With no dot in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path counts as
  // the extension and the PNM reader is used.
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "gif") {
    GifReader gif(path);
    while (gif.hasFrame()) images.push_back(gif.NextFrame());
  } else if (ext == "bmp") {
    images.push_back(ReadBmp(path));
  } else if (ext == "tga") {
    images.push_back(ReadTga(path));
  } else if (ext == "ras") {
    images.push_back(ReadRas(path));
  } else {
    images.push_back(ReadPnm(path));
  }
  return images;
}

std::unique_ptr<ImageRecord> CopyImage(const ImageRecord& source, uint32_t w, uint32_t h) {
  // Zero means the source's own size: CopyImage(src, 30, 0) of a 48x40 image gives a 30x40 record.
  w = w ? w : source.width();
  h = h ? h : source.height();
  auto copy = AllocImage(static_cast<int>(w), static_cast<int>(h), source.bitsPerPixel(),
                         source.hasPalette(), (source.layout() & PackedFlag) != 0);
  copy->setFormat(source.format());
  copy->setLayout(source.layout());
  // Each row copies only the smaller of the two row sizes, so a narrower copy keeps the left part
  // of every source row.
  const size_t rowBytes = std::min<size_t>(copy->rowBytes(), source.rowBytes());
  for (uint32_t y = 0; y < h; ++y) std::memcpy(copy->row(y), source.row(y), rowBytes);
  std::memcpy(copy->palette(), source.palette(), source.paletteBytes());
  return copy;
}

std::string Pixels(const ImageRecord& image) {
  return std::string(reinterpret_cast<const char*>(image.pixels()), image.dataSize());
}

int MaxSampleError(const ImageRecord& a, const ImageRecord& b) {
  int worst = 0;
  for (uint32_t i = 0; i < a.dataSize(); ++i) {
    // Samples are widened to int so the difference of two unsigned bytes can go negative before
    // abs.
    worst = std::max(worst, std::abs(int{a.pixels()[i]} - int{b.pixels()[i]}));
  }
  return worst;
}

CodedResult CodeAndRead(const ImageRecord& source, RecordOptions& options) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = CopyImage(source);
  CodedResult c;
  {
    ArchiveFile archive;
    archive.Open(path, false);
    c.size = archive.WriteImage(*image, nullptr, options);
  }
  c.file = ReadFileBytes(path);
  ArchiveFile archive;
  archive.Open(path, true);
  c.back = archive.ReadImage();
  c.readState = archive.state();
  EXPECT_TRUE(archive.isOpen());
  return c;
}

namespace {

std::string Describe(const ImageRecord& image, const AttachedBlock* block) {
  // Geometry, raw pixel bytes, palette bytes and block payload go into one string, so two readings
  // match only if all of these match byte for byte.
  std::string d = std::to_string(image.width()) + "x" + std::to_string(image.height()) + "x" +
                  std::to_string(image.format()) + " " + Pixels(image) + " palette " +
                  std::string(reinterpret_cast<const char*>(image.palette()), image.paletteBytes());
  if (block) {
    d += " block " + std::to_string(block->tag) + " " +
         std::string(reinterpret_cast<const char*>(block->payload.data()), block->size());
  }
  return d;
}

}  // namespace

StreamReading ReadFileRecords(const std::string& path, uint64_t streamFrom) {
  StreamReading reading;
  ArchiveFile archive;
  archive.SetStreamFrom(streamFrom);
  try {
    archive.Open(path, true);
    for (;;) {
      std::unique_ptr<AttachedBlock> block;
      const std::unique_ptr<ImageRecord> image = archive.ReadImage(&block);
      if (image) {
        reading.records.push_back(Describe(*image, block.get()));
      } else if (archive.fault() == RecordFault::Damaged) {
        reading.records.push_back("damaged");
      } else {
        break;
      }
    }
    // An archive that closed during reading means a bad file; an open one may still have been cut
    // short.
    reading.end = !archive.isOpen() ? "bad file" : archive.cutShort() ? "cut short" : "end";
  } catch (const KwzError& e) {
    reading.end = e.code() == ErrorCode::BadFile ? "bad file" : "read error";
  }
  return reading;
}

StreamReading ReadMemoryRecords(const std::string& bytes) {
  StreamReading reading;
  RecordWalk walk(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  try {
    for (;;) {
      WalkStep step = walk.Read();
      if (step == WalkStep::Record) {
        const WalkedRecord& record = walk.record();
        if (const std::unique_ptr<ImageRecord> image = DecodeRecord(record.view)) {
          std::unique_ptr<AttachedBlock> block;
          if (record.view.hasBlock()) {
            block = NewAttachedBlock(record.view.blockTag,
                                     static_cast<uint32_t>(record.view.block.size()));
            std::copy(record.view.block.begin(), record.view.block.end(), block->payload.begin());
          }
          reading.records.push_back(Describe(*image, block.get()));
          continue;
        }
        // A record that fails to decode is handed back through Reject, and the step it returns is
        // handled below like any other.
        step = walk.Reject();
      }
      if (step == WalkStep::Damaged) {
        reading.records.push_back("damaged");
        continue;
      }
      // Any step other than Record, Damaged or End gives "bad file".
      reading.end = step != WalkStep::End ? "bad file" : walk.cutShort() ? "cut short" : "end";
      break;
    }
  } catch (const KwzError&) {
    reading.end = "read error";
  }
  return reading;
}

void PrintTo(const StreamReading& reading, std::ostream* out) {
  *out << reading.records.size() << " records:";
  // Only the first 24 characters of each record's text are printed, since that text holds every
  // pixel and palette byte.
  for (const std::string& r : reading.records) *out << " [" << r.substr(0, 24) << "]";
  *out << ", " << reading.end;
}

}  // namespace kwz::test
